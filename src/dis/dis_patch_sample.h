// Pieces the matchings, the patch site and the descents share: the whole-weight test, the parts
// of the fixed-point weights and the contiguous copy of an 8 x 8 patch's rows.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dis_patch_search.h"

namespace dis {

// A bilinear weight within 1e-6 of 1: the position is whole and that sample alone is the
// interpolation.
inline bool isWholeWeight(float w) { return std::fabs(w - 1.0f) < 1e-6f; }

// One of the first three fixed-point weights: the product in float, the rounding in double.
inline int32_t fixedWeightOf(float w) {
  return static_cast<int32_t>(static_cast<double>(w * 32768.0f) + 0.5);
}
// The last one takes what the first three leave.
inline int32_t lastFixedWeight(int32_t v0, int32_t v1, int32_t v2) {
  return std::max(32768 - v0 - v1 - v2, 0);
}

// An 8 x 8 patch of I0 and its gradients stored row after row (64 contiguous values each).
struct Packed8 {
  const uint8_t* i0;
  const int16_t* ix;
  const int16_t* iy;
};

// Copies of the rows of an 8 x 8 patch of the view, for views that are not packed already.
struct Packed8Store {
  alignas(32) uint8_t i0[64];
  alignas(32) int16_t ix[64];
  alignas(32) int16_t iy[64];
};

inline Packed8 packed8(const PatchView& p, bool gradients, Packed8Store* store) {
  if (p.i0Stride == 8 && p.gradStride == 8) return {p.i0, p.ix, p.iy};
  for (int32_t k = 0; k < 8; ++k) {
    std::memcpy(store->i0 + 8 * k, p.i0 + static_cast<intptr_t>(k) * p.i0Stride, 8);
    if (gradients) {
      std::memcpy(store->ix + 8 * k, p.ix + static_cast<intptr_t>(k) * p.gradStride, 16);
      std::memcpy(store->iy + 8 * k, p.iy + static_cast<intptr_t>(k) * p.gradStride, 16);
    }
  }
  return {store->i0, store->ix, store->iy};
}

}  // namespace dis
