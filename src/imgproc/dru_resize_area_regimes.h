// The three regimes of the area resize of 8-bit single-plane images (druResizeAreaRowsV1 picks
// one): block means for integer reduction factors (dru_resize_area_blocks.cpp), weighted area
// tables for other reductions (dru_resize_area_tables.cpp), and area-weighted bilinear blending
// for enlargements (dru_resize_area_enlarge.cpp). Each writes destination rows [first, end) and
// returns kDruOk, kDruNoMemory, or (the tables) kDruInvalid.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dru_mem.h"
#include "dru_scratch.h"

namespace dru_area {

// Rounded half away from zero and clamped to 0 .. 255 (NaN gives 0).
inline uint8_t roundToU8(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  const int32_t i = static_cast<int32_t>(v);
  return static_cast<uint8_t>(i + (v - static_cast<float>(i) >= 0.5f ? 1 : 0));
}

// The same value as plain arithmetic, for row loops: std::max(0, v) gives 0 for NaN and
// negative values, the clamp to 255 comes next, then the rounding of the clamped value.
// The rounding is made on the whole part as a float (exact up to 255), which GCC vectorises to
// a truncation, one compare and one blend instead of a select chain on the integer.
inline uint8_t roundToU8Flat(float v) {
  const float c = std::min(std::max(0.0f, v), 255.0f);
  const float whole = std::trunc(c);
  return static_cast<uint8_t>(static_cast<int32_t>(c - whole >= 0.5f ? whole + 1.0f : whole));
}

struct Geometry {
  const uint8_t* src;
  int64_t srcStride;
  int32_t srcW, srcH;
  uint8_t* dst;
  int64_t dstStride;
  int32_t dstW, dstH;
  const uint8_t* srcRow(int32_t y) const { return src + y * srcStride; }
  uint8_t* dstRow(int32_t y) const { return dst + y * dstStride; }
};

// Integer factors ix x iy: block means, the 2 x 2 case with the rounded mean of the fast row.
int32_t integerReduction(const Geometry& g, int32_t ix, int32_t iy, int32_t first, int32_t end,
                         druScratch* scratch);

// Other reduction factors sx, sy (both at least 1): weighted sums over area tables.
int32_t generalReduction(const Geometry& g, druMemHandle handle, double sx, double sy,
                         int32_t first, int32_t end, druScratch* scratch);

// Enlargement in at least one direction: bilinear blending with area-derived weights.
int32_t enlargement(const Geometry& g, druMemHandle handle, int32_t first, int32_t end,
                    druScratch* scratch);

}  // namespace dru_area
