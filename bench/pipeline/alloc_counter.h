// Heap allocation counts of the whole process, through an interposed malloc family that
// forwards to the C library's allocator (glibc). Linked into one benchmark binary only.
#pragma once

#include <cstdint>

namespace alloc_counter {

struct Counts {
  uint64_t calls = 0;  // malloc, calloc, realloc, memalign and friends (free is not counted)
  uint64_t bytes = 0;  // bytes requested by those calls
};

// Allocations made on the calling thread so far.
Counts thisThread();
// Allocations made on every thread so far.
Counts allThreads();

}  // namespace alloc_counter
