// Hot reference loops of the flow estimator are built twice on x86-64 with GCC: for the
// baseline instruction set and for x86-64-v3 (AVX2 with FMA), the copy being chosen once at load
// time from the CPU (function multi-versioning). The binary still runs on any x86-64. Both
// copies come from the same source with the same rounding rules (no contraction, no
// reassociation; a fused multiply-add only where the source asks for std::fma, which rounds
// once in both), so they compute the same results bit for bit. Elsewhere (AArch64, other
// compilers) the macro is empty.
#pragma once

// A file may fix the macro before including this header: the SIMD checker builds copies of
// these routines for one target each, so that it can run either copy on its own.
#if defined(DIS_CPU_CLONES)
#elif defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// flatten: the helpers a routine calls are inlined into each copy and so built for its target.
#define DIS_CPU_CLONES __attribute__((target_clones("arch=x86-64-v3", "default"), flatten))
#else
#define DIS_CPU_CLONES
#endif
