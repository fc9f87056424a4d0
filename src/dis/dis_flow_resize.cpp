// Flow-plane resampling: general table-driven bilinear rule, the 4x path and doubled rows.
#include "dis_flow_resize.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "dis_cpu_clones.h"
#include "dru_log.h"

namespace dis {
namespace {

struct Tap {
  int32_t left;
  int32_t right;
  float t;
};

inline Tap tapAt(float scale, int32_t i, int32_t srcLen) {
  const float c = scale * (static_cast<float>(i) + 0.5f) - 0.5f;
  const int32_t left = static_cast<int32_t>(std::max(c, 0.0f));
  const int32_t right = static_cast<int32_t>(std::min(c + 1.0f, static_cast<float>(srcLen - 1)));
  return {left, right, std::fabs(c - static_cast<float>(left))};
}

inline const float* rowOf(const druImage& img, int32_t y) {
  return reinterpret_cast<const float*>(img.data[0] + static_cast<intptr_t>(y) * img.stride[0]);
}

// Horizontal pass, general rule, from the column tables.
DIS_CPU_CLONES void interpolateRowGeneral(const float* src, const uint16_t* left,
                                          const uint16_t* right, const float* t, int32_t dstW,
                                          float* __restrict out) {
  for (int32_t i = 0; i < dstW; ++i) {
    out[i] = (1.0f - t[i]) * src[left[i]] + t[i] * src[right[i]];
  }
}

// Horizontal pass for dstW = 4 srcW. The weights are the general rule's, exact in float: the
// edges blend the edge pixel with itself exactly as the general rule does. Each source pair
// gives four outputs with constant weights, a loop the compiler vectorises.
DIS_CPU_CLONES void interpolateRow4x(const float* src, int32_t srcW, float* __restrict out) {
  const int32_t dstW = 4 * srcW;
  const float s0 = src[0], sl = src[srcW - 1];
  out[0] = (1.0f - 0.375f) * s0 + 0.375f * s0;
  out[1] = (1.0f - 0.125f) * s0 + 0.125f * s0;
  float* o = out + 2;
  for (int32_t i = 0; i + 1 < srcW; ++i) {
    const float a = src[i], b = src[i + 1];
    o[4 * i + 0] = (1.0f - 0.125f) * a + 0.125f * b;
    o[4 * i + 1] = (1.0f - 0.375f) * a + 0.375f * b;
    o[4 * i + 2] = (1.0f - 0.625f) * a + 0.625f * b;
    o[4 * i + 3] = (1.0f - 0.875f) * a + 0.875f * b;
  }
  out[dstW - 2] = (1.0f - 0.125f) * sl + 0.125f * sl;
  out[dstW - 1] = (1.0f - 0.375f) * sl + 0.375f * sl;
}

// Horizontal pass for dstW = 2 srcW: the general rule's taps are then c = i / 2 - 0.25 exactly,
// so output 2m + 1 blends source m and m + 1 with t = 0.25 and output 2m + 2 with t = 0.75; the
// first and last outputs blend the edge pixel with itself (t = 0.25), as the general rule does.
// The operations are the general rule's, in its order.
DIS_CPU_CLONES void interpolateRow2x(const float* src, int32_t srcW, float* __restrict out) {
  const float s0 = src[0], sl = src[srcW - 1];
  out[0] = (1.0f - 0.25f) * s0 + 0.25f * s0;
  float* o = out + 1;
  for (int32_t i = 0; i + 1 < srcW; ++i) {
    const float a = src[i], b = src[i + 1];
    o[2 * i + 0] = (1.0f - 0.25f) * a + 0.25f * b;
    o[2 * i + 1] = (1.0f - 0.75f) * a + 0.75f * b;
  }
  out[2 * srcW - 1] = (1.0f - 0.25f) * sl + 0.25f * sl;
}

// Vertical pass: one destination row from the two interpolated source rows.
DIS_CPU_CLONES void blendRows(const float* top, const float* bottom, float ty, float multiplier,
                              int32_t n, float* __restrict out) {
  const float gy = 1.0f - ty;
  for (int32_t i = 0; i < n; ++i) out[i] = multiplier * (gy * top[i] + ty * bottom[i]);
}

}  // namespace

int32_t resizeFlowPlane(const druImage& src, const druImage& dst, int32_t firstRow, int32_t endRow,
                        float multiplier, druMemHandle handle, druScratch* scratch) {
  if (src.data[0] == nullptr || dst.data[0] == nullptr) return -1;
  const int32_t srcW = src.width, srcH = src.height, dstW = dst.width, dstH = dst.height;
  if (srcW < 1 || srcH < 1 || dstW < 1 || srcW > 65535 || firstRow < 0 || endRow > dstH ||
      firstRow > endRow) {
    return kDruInvalid;
  }
  if (firstRow == endRow) return kDruOk;

  const bool fourX = dstW == 4 * srcW && dstH == 4 * srcH && multiplier == 4.0f;
  const bool twoX = dstW == 2 * srcW;  // the rows alone are doubled: any height and multiplier
  const bool tables = !fourX && !twoX;
  // Two row buffers, then (general path) the weights and the two 16-bit index tables.
  const size_t rowBytes = sizeof(float) * static_cast<size_t>(dstW);
  const size_t tableBytes = tables ? (sizeof(float) + 2 * sizeof(uint16_t)) * dstW : 0;
  auto* block = static_cast<uint8_t*>(
      druScratchAlloc(scratch, handle, static_cast<uint32_t>(2 * rowBytes + tableBytes),
                      "resizeFlowPlane", __LINE__));
  if (block == nullptr) {
    DRU_LOG_PTR(block);
    return kDruNoMemory;
  }
  float* rowA = reinterpret_cast<float*>(block);
  float* rowB = reinterpret_cast<float*>(block + rowBytes);
  float* tw = reinterpret_cast<float*>(block + 2 * rowBytes);
  uint16_t* tl = reinterpret_cast<uint16_t*>(tw + (tables ? dstW : 0));
  uint16_t* tr = tl + (tables ? dstW : 0);
  const float sx = static_cast<float>(srcW) / static_cast<float>(dstW);
  const float sy = static_cast<float>(srcH) / static_cast<float>(dstH);
  if (tables) {
    for (int32_t i = 0; i < dstW; ++i) {
      const Tap tap = tapAt(sx, i, srcW);
      tl[i] = static_cast<uint16_t>(tap.left);
      tr[i] = static_cast<uint16_t>(tap.right);
      tw[i] = tap.t;
    }
  }
  auto interpolate = [&](int32_t y, float* out) {
    if (fourX) {
      interpolateRow4x(rowOf(src, y), srcW, out);
    } else if (twoX) {
      interpolateRow2x(rowOf(src, y), srcW, out);
    } else {
      interpolateRowGeneral(rowOf(src, y), tl, tr, tw, dstW, out);
    }
  };

  // rowA holds source row heldA, rowB heldB; consecutive destination rows reuse them.
  int32_t heldA = -1, heldB = -1;
  for (int32_t y = firstRow; y < endRow; ++y) {
    const Tap tap = tapAt(sy, y, srcH);
    if (heldA != tap.left) {
      if (heldB == tap.left) {
        std::swap(rowA, rowB);
        std::swap(heldA, heldB);
      } else {
        interpolate(tap.left, rowA);
        heldA = tap.left;
      }
    }
    if (heldB != tap.right) {
      if (tap.right == heldA) {
        std::copy(rowA, rowA + dstW, rowB);
      } else {
        interpolate(tap.right, rowB);
      }
      heldB = tap.right;
    }
    float* out = reinterpret_cast<float*>(dst.data[0] + static_cast<intptr_t>(y) * dst.stride[0]);
    blendRows(rowA, rowB, tap.t, multiplier, dstW, out);
  }
  druScratchFree(scratch, handle, block);
  return kDruOk;
}

}  // namespace dis
