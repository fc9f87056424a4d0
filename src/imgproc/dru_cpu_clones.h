// Hot plain row loops of the image library are built twice on x86-64 with GCC: for the baseline
// instruction set and for AVX2, the copy being chosen once at load time from the CPU (function
// multi-versioning). The binary still runs on any x86-64. Both copies come from the same source;
// the integer loops compute the same values by construction and the float loops keep their
// operations and their order (no contraction), so the results agree bit for bit. Elsewhere
// (AArch64, other compilers) the macro is empty.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// flatten: the helpers a routine calls are inlined into each copy and so built for its target.
#define DRU_CPU_CLONES __attribute__((target_clones("avx2", "default"), flatten))
#else
#define DRU_CPU_CLONES
#endif
