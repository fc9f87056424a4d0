// Share-buffer service over real shared memory with a real file descriptor: a dma-buf from
// /dev/dma_heap/system where that can be opened, otherwise memfd_create + mmap.
#include <fcntl.h>
#include <linux/dma-buf.h>
#include <linux/dma-heap.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>

#include "nerk_share_buffer.h"

namespace {

// Record of one allocation, holding what its release needs to unmap it.
struct Buffer {
  void* addr;
  uint64_t size;
  // True for memory from the DMA heap, false for a memfd; syncBuffer issues its ioctl only when
  // this is set.
  bool dmaBuf;
};

struct Pool {
  std::map<int32_t, Buffer> buffers;  // by descriptor
};

// Guards livePools() and the buffers map of each pool. The slow system calls (heap allocation,
// mmap, sync) run without it.
std::mutex gLock;
std::set<Pool*>& livePools() {
  static std::set<Pool*> pools;
  return pools;
}
// Number of allocations that still succeed before one is made to fail; negative means no failure
// is injected.
std::atomic<int> gFailAfter{-1};

// Compares the pointer with the registered pools and never dereferences it, so a released or
// foreign handle gives null. The caller must hold gLock, also while it uses the result.
Pool* findPool(void* handle) {
  auto* p = static_cast<Pool*>(handle);
  return livePools().count(p) ? p : nullptr;
}

// Opens the heap once, on the first call, and keeps the outcome for the life of the process, a
// failure included.
int heapFd() {
  static const int fd = ::open("/dev/dma_heap/system", O_RDONLY | O_CLOEXEC);
  return fd;
}

// A dma-buf from the system heap; -1 when the heap is not available.
int allocDmaBuf(uint64_t size) {
  if (heapFd() < 0) return -1;
  dma_heap_allocation_data data{};
  data.len = size;
  data.fd_flags = O_RDWR | O_CLOEXEC;
  if (::ioctl(heapFd(), DMA_HEAP_IOCTL_ALLOC, &data) < 0) return -1;
  return static_cast<int>(data.fd);
}

// Copies the dmaBuf flag under the lock and runs the ioctl after dropping it, so a long sync does
// not hold up other calls.
int syncBuffer(void* handle, int32_t fd, bool start) {
  bool dmaBuf;
  {
    std::lock_guard<std::mutex> lock(gLock);
    Pool* pool = findPool(handle);
    if (!pool) return -EINVAL;
    auto it = pool->buffers.find(fd);
    if (it == pool->buffers.end()) return -EINVAL;
    dmaBuf = it->second.dmaBuf;
  }
  if (!dmaBuf) return 0;  // memfd memory is coherent: nothing to synchronise
  dma_buf_sync sync{};
  sync.flags = (start ? DMA_BUF_SYNC_START : DMA_BUF_SYNC_END) | DMA_BUF_SYNC_RW;
  return ::ioctl(fd, DMA_BUF_IOCTL_SYNC, &sync) < 0 ? -errno : 0;
}

}  // namespace

extern "C" {

void* nerkCreateShareBufAllocHandler(void) {
  auto* pool = new (std::nothrow) Pool;
  if (!pool) return nullptr;
  std::lock_guard<std::mutex> lock(gLock);
  livePools().insert(pool);
  return pool;
}

// Checks the handle, builds the buffer without the lock, then records it. The outputs are written
// last, so each error return leaves them as they were.
int nerkShareBufAlloc(void** handle, uint64_t size, int32_t* fd, void** cpuAddr) {
  if (!handle || !fd || !cpuAddr || size == 0) return -EINVAL;
  {
    std::lock_guard<std::mutex> lock(gLock);
    if (!findPool(*handle)) return -EINVAL;
  }
  int budget = gFailAfter.load();
  // A counter of 2 lets two calls through (2 to 1, 1 to 0); the third finds 0, disables the
  // injector and fails. When another thread changes the counter first, the exchange reloads budget
  // and the loop tests it again.
  while (budget >= 0) {
    if (budget == 0) {
      gFailAfter.store(-1);
      return -ENOMEM;
    }
    if (gFailAfter.compare_exchange_weak(budget, budget - 1)) break;
  }
  bool dmaBuf = true;
  int f = allocDmaBuf(size);
  if (f < 0) {
    dmaBuf = false;
    f = ::memfd_create("nerk-share-buffer", MFD_CLOEXEC);
    if (f < 0) return -errno;
    // A new memfd is empty; without this size, touching the mapping would raise SIGBUS.
    if (::ftruncate(f, static_cast<off_t>(size)) < 0) {
      // Saved first because close may overwrite errno.
      int err = errno;
      ::close(f);
      return -err;
    }
  }
  // Descriptor 0 would read as "no descriptor" to callers that require fd >= 1.
  if (f == 0) {
    int moved = ::fcntl(f, F_DUPFD_CLOEXEC, 1);
    ::close(f);
    if (moved < 0) return -errno;
    f = moved;
  }
  void* addr = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, f, 0);
  if (addr == MAP_FAILED) {
    int err = errno;
    ::close(f);
    return -err;
  }
  std::lock_guard<std::mutex> lock(gLock);
  // The handle may have been released while the lock was free, so it is looked up again.
  Pool* pool = findPool(*handle);
  if (!pool) {
    ::munmap(addr, size);
    ::close(f);
    return -EINVAL;
  }
  pool->buffers[f] = Buffer{addr, size, dmaBuf};
  *fd = f;
  *cpuAddr = addr;
  return 0;
}

int nerkShareBufCPUSyncStart(void* handle, int32_t fd, int32_t, uint64_t, uint64_t) {
  return syncBuffer(handle, fd, true);
}

int nerkShareBufCPUSyncEnd(void* handle, int32_t fd, int32_t, uint64_t, uint64_t) {
  return syncBuffer(handle, fd, false);
}

int nerkShareBufRelease(void** handle, int32_t* fd, void** cpuAddr) {
  if (!handle || !fd || !cpuAddr) return -EINVAL;
  Buffer buf;
  {
    std::lock_guard<std::mutex> lock(gLock);
    Pool* pool = findPool(*handle);
    if (!pool) return -EINVAL;
    auto it = pool->buffers.find(*fd);
    // The address must match as well as the descriptor.
    if (it == pool->buffers.end() || it->second.addr != *cpuAddr) return -EINVAL;
    buf = it->second;
    // The entry goes before the descriptor is closed: once closed, its number can be given to a
    // new buffer, whose entry must not be the one erased. Of two racing releases, the second finds
    // nothing.
    pool->buffers.erase(it);
  }
  ::munmap(buf.addr, buf.size);
  ::close(*fd);
  *fd = -1;
  *cpuAddr = nullptr;
  return 0;
}

int nerkReleaseShareBufAllocHandler(void** handle) {
  if (!handle) return -EINVAL;
  std::lock_guard<std::mutex> lock(gLock);
  Pool* pool = findPool(*handle);
  if (!pool) return -EINVAL;
  if (!pool->buffers.empty()) return -EBUSY;
  // Unregistered and deleted under one lock, so no other call can find a freed pool.
  livePools().erase(pool);
  delete pool;
  *handle = nullptr;
  return 0;
}

int nerkShareBufLiveCount(void* handle) {
  std::lock_guard<std::mutex> lock(gLock);
  Pool* pool = findPool(handle);
  return pool ? static_cast<int>(pool->buffers.size()) : -1;
}

void nerkShareBufFailAfter(int n) { gFailAfter.store(n); }

}  // extern "C"
