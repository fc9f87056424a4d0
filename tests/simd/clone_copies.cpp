// Entry tables of the single-target copies of the flow routines (see clone_copies.h).
#include "clone_copies.h"

#if defined(NERK_SIMD_CLONE_COPIES)
// The copies' entry points take layout-identical types of their own namespaces; the symbols
// are unmangled, so the library's types name them here.
#define CLONE_DECLARE(prefix)                                                                   \
  extern "C" {                                                                                  \
  void prefix##accumulateRow(const dis::DensifyLevel&, const dis::DensifyColumns&,              \
                             const float* const*, int32_t, int32_t, float*, float*, float*);    \
  void prefix##finishRow(const float*, const float*, const float*, int32_t, float*, float*);    \
  void prefix##expandPatchRow(const dis::DensifyLevel&, const dis::DensifyColumns&, int32_t,    \
                              float*);                                                          \
  void prefix##patchSumsFloat(const dis::PatchView&, const float[4], bool, dis::PatchSumsF*);   \
  void prefix##patchSumsFixed(const dis::PatchView&, const int16_t[4], bool, dis::PatchSumsI*); \
  void prefix##patchSumsWhole(const dis::PatchView&, bool, dis::PatchSumsI*);                   \
  void prefix##descendGroup8(dis::DescentGroup*);                                               \
  }
// Builds one Copies initialiser by pasting the prefix onto each routine name, so clone_v3_ gives
// clone_v3_accumulateRow. The values are positional and must follow the field order of Copies; the
// seven signatures all differ, so a swapped pair does not compile.
#define CLONE_TABLE(name, prefix)                                                  \
  {                                                                                \
    name, &prefix##accumulateRow, &prefix##finishRow, &prefix##expandPatchRow,     \
        &prefix##patchSumsFloat, &prefix##patchSumsFixed, &prefix##patchSumsWhole, \
        &prefix##descendGroup8                                                     \
  }
// Each prefix must equal the CLONE_PREFIX of the source file that builds that copy, or the names
// declared here do not link.
CLONE_DECLARE(clone_baseline_)
CLONE_DECLARE(clone_v3_)
#endif

namespace clonecopy {

// Points out at the table and returns how many leading entries may be called.
int copiesHere(const Copies** out) {
#if defined(NERK_SIMD_CLONE_COPIES)
  // Static storage keeps the pointer valid after the return. The baseline must stay first, because
  // a count of 1 exposes just that entry.
  static const Copies kCopies[] = {CLONE_TABLE("baseline copy", clone_baseline_),
                                   CLONE_TABLE("x86-64-v3 copy", clone_v3_)};
  *out = kCopies;
  // Asked at run time: calling the v3 entry on a processor without those instructions would end in
  // an illegal instruction.
  return __builtin_cpu_supports("x86-64-v3") ? 2 : 1;
#else
  *out = nullptr;
  return 0;
#endif
}

}  // namespace clonecopy
