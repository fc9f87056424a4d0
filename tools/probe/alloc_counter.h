// Heap allocation counts of the whole process, through an interposed malloc family that
// forwards to the C library's allocator (glibc). Linked into the programs that measure
// allocations (the pipeline benchmark, the steady-state allocation test); a program that links
// it gets the counting malloc for every shared library of the process.
//
// Attribution: after attributeTo(), every allocation is also charged to its origin. The stack
// is walked outwards from the caller of malloc; frames in the C and C++ runtimes (libc, libm,
// libstdc++, libgcc_s, the dynamic loader) and in the platform stand-ins (libnerk*.so other
// than the library itself: the log, the memory pool, the tracing) are passed through, and the
// first frame in any other object decides. A frame in the library's code makes the allocation
// "own"; anything else (the OpenCL driver and what it loads, the program) makes it "other".
// So std::vector growth or a std::string built by the library counts as the library's, while
// the driver's allocations during a clCreateBuffer that the library called count as other.
#pragma once

#include <cstddef>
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

// Starts attributing allocations. ownObject null: the library's code is the program itself
// (the library's static libraries linked into it); otherwise the shared object whose file name
// contains ownObject (for instance "libnerk_tnr.so"), and the program counts as other. The
// code ranges are read from the objects loaded now (objects loaded later count as other), so
// call it after the library and the pool it binds are loaded, and while no other thread of the
// process allocates. Allocations before the first call are not attributed.
void attributeTo(const char* ownObject);

// Attributed allocations on every thread since attributeTo.
Counts own();
Counts other();

// The call stack of one own allocation: the first frame in the library's code and the frames
// that called it (return addresses, 0 past the end of the walk).
constexpr int kSiteFrames = 6;
struct Site {
  uintptr_t frames[kSiteFrames] = {};
};
// The sites of the latest own allocations (up to 256 are kept), most recent last. At most
// `max` are copied; returns how many were copied.
size_t ownSites(Site* out, size_t max);
// One line per frame of a site, "object(+offset) symbol", for a diagnostic (the offset is what
// addr2line takes; the symbol is empty for a hidden one). Allocates: call it outside a counted
// window.
void describeSite(const Site& site, char* out, size_t size);

}  // namespace alloc_counter
