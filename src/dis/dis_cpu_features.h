// Instruction sets of the running processor, for the run-time choice between the plain C++
// routines and their hand-written copies for extensions beyond the x86-64 baseline.
#pragma once

namespace dis {

#if defined(__x86_64__) && defined(__GNUC__)
// AVX2 usable (the processor has it and the system saves the wide registers).
inline bool cpuHasAvx2() { return __builtin_cpu_supports("avx2"); }
// AVX2 and FMA both usable (for copies whose reference asks for a fused multiply-add).
inline bool cpuHasAvx2Fma() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
#endif

}  // namespace dis
