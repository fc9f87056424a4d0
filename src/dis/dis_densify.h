// Densification: every pixel of a level takes the mean of the displacements of the patches
// that cover it, each weighted by how well it explains the pixel.
#pragma once

#include <cstdint>

#include "dru_image.h"
#include "dru_mem.h"

namespace dis {

// What one level's densification reads.
struct DensifyLevel {
  int32_t width;
  int32_t height;
  int32_t ps;
  int32_t s;
  int32_t nx;
  const float* sx;  // patch flow, row pitch nx
  const float* sy;
  const uint8_t* i0;
  int32_t i0Stride;  // bytes
  const uint8_t* i1;
  int32_t i1Stride;
};

// Reciprocal estimate with 8 significant bits, bit for bit the hardware estimate of AArch64
// (FRECPE) for |d| in [2^-125, 2^125].
float reciprocalEstimate(float d);
// The estimate refined by two Newton-Raphson steps x <- x * (2 - d * x), the inner term
// rounded once (as FRECPS does); same domain.
float refinedReciprocal(float d);

// Adds the weighted displacements of image row y into xSum, ySum, wSum (width values each,
// zero on entry) for patch rows [e, f]; the patch columns of each pixel follow from the grid.
// Patch columns are taken in pairs with the refined reciprocal as weight, a remaining single
// column with a true division; each pair enters the sums as one term. The sample positions are
// clamped to width - 1.001 and height - 1.001; the two neighbours of a row are read as one
// 32-bit word, so I1 must have two readable bytes after its last pixel (the driver's planes
// have 8 slack rows).
void densifyAccumulateRow_ref(const DensifyLevel& lv, int32_t y, int32_t e, int32_t f, float* xSum,
                              float* ySum, float* wSum);
// ux = xSum / wSum, uy = ySum / wSum: blocks of four pixels with the refined reciprocal of
// wSum, the last width % 4 pixels by true division. Writes width values of ux and uy.
void densifyFinishRow_ref(const float* xSum, const float* ySum, const float* wSum, int32_t width,
                          float* ux, float* uy);
#if defined(__aarch64__)
void densifyAccumulateRow_neon(const DensifyLevel& lv, int32_t y, int32_t e, int32_t f, float* xSum,
                               float* ySum, float* wSum);
void densifyFinishRow_neon(const float* xSum, const float* ySum, const float* wSum, int32_t width,
                           float* ux, float* uy);
#endif

inline void densifyAccumulateRow(const DensifyLevel& lv, int32_t y, int32_t e, int32_t f,
                                 float* xSum, float* ySum, float* wSum) {
#if defined(__aarch64__)
  densifyAccumulateRow_neon(lv, y, e, f, xSum, ySum, wSum);
#else
  densifyAccumulateRow_ref(lv, y, e, f, xSum, ySum, wSum);
#endif
}
inline void densifyFinishRow(const float* xSum, const float* ySum, const float* wSum, int32_t width,
                             float* ux, float* uy) {
#if defined(__aarch64__)
  densifyFinishRow_neon(xSum, ySum, wSum, width, ux, uy);
#else
  densifyFinishRow_ref(xSum, ySum, wSum, width, ux, uy);
#endif
}

// Patches covering a line of pixels: [first, last] of the patch rows (or columns) that contain
// position p, kept incrementally from position 0. Call advance(p) for p = 0, 1, 2, ...
struct CoverRange {
  int32_t first = 0;
  int32_t last = -1;
  // A patch starts at every multiple of s that leaves room for it and ends ps later; the
  // next such positions are tracked instead of tested with divisions.
  int32_t nextStart = 0;
  int32_t nextEnd = -1;
  void advance(int32_t p, int32_t ps, int32_t s, int32_t length) {
    if (p == 0) nextEnd = ps;
    if (p == nextStart && p + ps <= length) {
      ++last;
      nextStart += s;
    }
    if (p == nextEnd) {
      if (first < last) ++first;
      nextEnd += s;
    }
  }
};

// Densification of one level, stripe by stripe. Filled by the driver for the level.
struct DensificationBody {
  DensifyLevel level;
  int32_t stripes;       // 8
  int32_t stripeHeight;  // ceil(height / stripes), image rows
  const druImage* ux;
  const druImage* uy;
  druMemHandle memHandle;

  // Densifies image rows [min(H, firstStripe * R), min(H, endStripe * R)). The three scratch
  // rows come from druMemAlloc (tag "operator()"); when one is missing the failure is logged
  // and the rows of this run stay as they were. Returns 0.
  int32_t operator()(int32_t firstStripe, int32_t endStripe) const;
};

}  // namespace dis
