// Interposes the malloc family of the executable (which every shared library of the process
// resolves to first) and counts calls before forwarding to glibc's own entry points.
#include "alloc_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* ptr);
}

namespace {

std::atomic<uint64_t> gCalls{0};
std::atomic<uint64_t> gBytes{0};
// Initial-exec TLS of the executable: reading it never allocates.
thread_local uint64_t tCalls = 0;
thread_local uint64_t tBytes = 0;

inline void count(size_t bytes) {
  gCalls.fetch_add(1, std::memory_order_relaxed);
  gBytes.fetch_add(bytes, std::memory_order_relaxed);
  ++tCalls;
  tBytes += bytes;
}

}  // namespace

namespace alloc_counter {

Counts thisThread() { return Counts{tCalls, tBytes}; }

Counts allThreads() {
  return Counts{gCalls.load(std::memory_order_relaxed), gBytes.load(std::memory_order_relaxed)};
}

}  // namespace alloc_counter

extern "C" {

void* malloc(size_t size) {
  count(size);
  return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) {
  count(n * size);
  return __libc_calloc(n, size);
}

void* realloc(void* ptr, size_t size) {
  count(size);
  return __libc_realloc(ptr, size);
}

void free(void* ptr) { __libc_free(ptr); }

void* memalign(size_t alignment, size_t size) {
  count(size);
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  count(size);
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  count(size);
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(size_t size) {
  count(size);
  return __libc_memalign(4096, size);
}

}  // extern "C"
