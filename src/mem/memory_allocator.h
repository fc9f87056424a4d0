// Owner of one engine's share-buffer allocation handle. The DMA-backed buffers and images
// allocate and release their own memory with `handle`; clear() gives the handle back.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

class SimpleDMAMemoryAllocator {
 public:
  // A share buffer held by the allocator itself: released when the record is dropped.
  struct InternalPointer {
    InternalPointer(void* allocHandle, void* cpuAddr, int32_t fd, uint64_t size);
    ~InternalPointer();
    InternalPointer(const InternalPointer&) = delete;
    InternalPointer& operator=(const InternalPointer&) = delete;

    void* handle;
    void* address;
    int32_t fd;
    uint64_t size;
  };

  // Obtains the handle; a null handle is not reported here (the buffer creators refuse it).
  SimpleDMAMemoryAllocator();
  // Runs clear(); an error it raises is logged.
  ~SimpleDMAMemoryAllocator();
  SimpleDMAMemoryAllocator(const SimpleDMAMemoryAllocator&) = delete;
  SimpleDMAMemoryAllocator& operator=(const SimpleDMAMemoryAllocator&) = delete;

  // Releases the held buffers and the handle; raises hux::Error when the service refuses the
  // handle release (the tables are empty by then). Once the handle has been given back, a
  // further clear() does nothing, so the destructor never releases it twice.
  void clear();

  uint64_t count = 0;
  std::unordered_map<void*, std::unique_ptr<InternalPointer>> pointers;
  std::map<void*, uint64_t> externals;
  void* handle = nullptr;

 private:
  bool handleReleased_ = false;
};
