// Area resize of 8-bit single-plane images: the entry, which picks the regime
// (dru_resize_area_regimes.h).
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "dru_copy.h"
#include "dru_resize.h"
#include "dru_resize_area_regimes.h"

using dru_area::Geometry;

// Clamps the requested rows to the destination and chooses how to compute them from the two size
// ratios. Equal sizes are copied, whole-number reductions go to integerReduction, other reductions
// to generalReduction, and the rest to enlargement. A range left empty by the clamp succeeds
// without writing.
int32_t druResizeAreaRowsV1(druMemHandle handle, const druImage* src, druImage* dst,
                            int64_t firstRow, int32_t endRow, druScratch* scratch) {
  if (src == nullptr || dst == nullptr || src->data[0] == nullptr || dst->data[0] == nullptr ||
      src->width <= 0 || src->height <= 0 || dst->width <= 0 || dst->height <= 0) {
    return kDruInvalid;
  }
  const int32_t first =
      static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(firstRow, dst->height)));
  const int32_t end = std::min(endRow, dst->height);
  if (first >= end) return kDruOk;
  if (src->width == dst->width && src->height == dst->height) {
    return druImageCopyRows(dst, src, first, end);
  }
  const Geometry g{src->data[0], src->stride[0], src->width, src->height,
                   dst->data[0], dst->stride[0], dst->width, dst->height};
  const double sx = static_cast<double>(g.srcW) / g.dstW;
  const double sy = static_cast<double>(g.srcH) / g.dstH;
  // Adding 0.5 and truncating gives the nearest whole factor: 1920 to 640 gives 3 and matches,
  // while 1000 to 400 gives 2.5, rounds to 3 and fails the test below.
  const int32_t ix = static_cast<int32_t>(sx + 0.5), iy = static_cast<int32_t>(sy + 0.5);
  if (sx >= 1 && sy >= 1) {
    if (std::fabs(sx - ix) < DBL_EPSILON && std::fabs(sy - iy) < DBL_EPSILON) {
      return dru_area::integerReduction(g, ix, iy, first, end, scratch);
    }
    return dru_area::generalReduction(g, handle, sx, sy, first, end, scratch);
  }
  // One ratio below 1 is enough to arrive here, even if the other axis shrinks.
  return dru_area::enlargement(g, handle, first, end, scratch);
}
