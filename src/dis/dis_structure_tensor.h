// Per-patch sums of gradient products (the structure tensor of every patch) of one level.
#pragma once

#include <cstdint>

#include "dru_image.h"

namespace dis {

// The five sums of a window, in this order: sum Ix^2, Iy^2, Ix*Iy, Ix, Iy.
constexpr int32_t kTensorSums = 5;

// Row sums of one image row for patch columns u = 0 .. nx - 1: out[q][u] holds sum q over the
// ps pixels [u*s, u*s + ps) of the row. Reads ix and iy on [0, (nx - 1) * s + ps) only and
// writes nx values of each output row. The reference adds sums of 4- or 2-pixel blocks where ps
// and s are both multiples of the block width (s <= ps) and else slides one window along the
// row; the NEON copy serves ps = 8 with s = 4 or 8 (from 4-pixel block sums, tail in scalar code)
// and the AVX2 copy those and s = 6 eight windows at a time (the rest of the row by the
// reference at s = 4 and 8, by eight windows ending at nx at s = 6 where nx >= 8); both hand
// every other shape to the reference. Sums are exact integers, so all copies
// agree. The unqualified name is the copy chosen for this CPU: NEON on AArch64, AVX2 where an
// x86-64 processor has it (chosen at run time), else the reference; ref:: always names the
// reference.
#define NERK_DIS_TENSOR_DECLARE                                                               \
  void tensorRowSums(const int16_t* ix, const int16_t* iy, int32_t ps, int32_t s, int32_t nx, \
                     int32_t* const out[kTensorSums]);
namespace ref {
NERK_DIS_TENSOR_DECLARE
}  // namespace ref
#if defined(__aarch64__)
namespace neon {
NERK_DIS_TENSOR_DECLARE
}  // namespace neon
using neon::tensorRowSums;
#elif defined(__x86_64__)
namespace avx2 {
NERK_DIS_TENSOR_DECLARE
}  // namespace avx2
NERK_DIS_TENSOR_DECLARE
#else
using ref::tensorRowSums;
#endif
#undef NERK_DIS_TENSOR_DECLARE

// Geometry of one level's sums.
struct TensorGeometry {
  int32_t height;  // image rows
  int32_t ps;
  int32_t s;
  int32_t nx;
  int32_t ny;
};

// Row sums of the image rows [y0, y1) for the patch columns (tensorRowSums of each row into
// rowSums[q] + y * nx).
void structureTensorRows(const druImage& ix, const druImage& iy, const TensorGeometry& g,
                         int32_t y0, int32_t y1, int32_t* const rowSums[kTensorSums]);
// Patch sums of the patch rows [b0, b1) (nx values each, row pitch nx) from the row sums of
// their ps image rows, which must be in place.
void structureTensorPatches(const TensorGeometry& g, const int32_t* const rowSums[kTensorSums],
                            int32_t b0, int32_t b1, int32_t* const patchSums[kTensorSums]);
// Fills the five patch-sum planes (nx x ny, row pitch nx elements in each plane's buffer) from
// the gradients, storing the row sums (nx x height, row pitch nx) on the way: the rows used by
// the patches, then the patches. The sums are exact integers, so any division of the rows and
// the patch rows into pieces gives the same planes.
void computeStructureTensor(const druImage& ix, const druImage& iy, const TensorGeometry& g,
                            int32_t* const rowSums[kTensorSums],
                            int32_t* const patchSums[kTensorSums]);

}  // namespace dis
