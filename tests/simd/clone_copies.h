// The flow estimator's multi-versioned plain C++ routines (DIS_CPU_CLONES) built once more for
// a single target each, so that the checker can run the baseline copy and the x86-64-v3 copy on
// their own (the library's own copies are chosen once by the loader). Each set comes from the
// library's sources with the library's options; its entry points take the library's types.
#pragma once

#include <cstdint>

#include "dis_densify.h"
#include "dis_patch_search.h"

namespace clonecopy {

struct Copies {
  const char* name;
  void (*accumulateRow)(const dis::DensifyLevel& lv, const dis::DensifyColumns& cols,
                        const float* const* patchRows, int32_t rowCount, int32_t y, float* xSum,
                        float* ySum, float* wSum);
  void (*finishRow)(const float* xSum, const float* ySum, const float* wSum, int32_t width,
                    float* ux, float* uy);
  void (*expandPatchRow)(const dis::DensifyLevel& lv, const dis::DensifyColumns& cols, int32_t k,
                         float* out);
  void (*patchSumsFloat)(const dis::PatchView& p, const float w[4], bool gradients,
                         dis::PatchSumsF* out);
  void (*patchSumsFixed)(const dis::PatchView& p, const int16_t q[4], bool gradients,
                         dis::PatchSumsI* out);
  void (*patchSumsWhole)(const dis::PatchView& p, bool gradients, dis::PatchSumsI* out);
  void (*descendGroup8)(dis::DescentGroup* g);
};

// The copies that run on this processor: the baseline always, x86-64-v3 where it has AVX2 and
// FMA. Empty where the library has no multi-versioned routines.
int copiesHere(const Copies** out);

}  // namespace clonecopy
