// Nearest-neighbour resize over the bilinear coordinate rule: the column or row whose weight is
// at least one half wins.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dru_log.h"
#include "dru_resize_methods.h"
#include "dru_resize_template.h"

namespace {

// Builds one destination row by copying, for each column, a whole E-byte element from either the
// left or the right source column of the table. The table holds dstW weights, then dstW left and
// dstW right indices; the indices count elements, hence the scaling by E. A weight of exactly 128
// goes right.
template <int32_t E>
void resampleRow(const uint8_t* __restrict src, uint8_t* __restrict out, const uint16_t* table,
                 int32_t dstW) {
  const uint16_t* w = table;
  const uint16_t* left = table + dstW;
  const uint16_t* right = table + 2 * dstW;
  for (int32_t x = 0; x < dstW; ++x) {
    const int32_t sx = w[x] < 128 ? left[x] : right[x];
    std::memcpy(out + x * E, src + sx * E, E);
  }
}

// Resizes rows [firstRow, endRow) of one plane of E-byte elements. Columns are picked once per
// source row by resampleRow, and the finished row is then copied to the destination. Keeping two
// finished rows means a source row that serves several destination rows, as in enlargement, is not
// resampled each time.
template <int32_t E>
int32_t nearestRows(druMemHandle handle, const uint8_t* src, int32_t srcStride, int32_t srcW,
                    int32_t srcH, uint8_t* dst, int32_t dstStride, int32_t dstW, int32_t dstH,
                    int32_t firstRow, int32_t endRow) {
  uint16_t* table = druGetResizeLinerTableGeneric(handle, srcW, dstW);
  if (table == nullptr) {
    DRU_LOG_PTR(nullptr);
    return kDruNoMemory;
  }
  const uint32_t rowBytes = static_cast<uint32_t>(dstW) * E;
  uint8_t* rows[2];
  for (auto*& r : rows) {
    r = static_cast<uint8_t*>(
        druMemAlloc(handle, rowBytes, 0, 0, "druResizeTypeNearestTp", __LINE__));
  }
  // Both buffers are requested before either is checked, so this one exit has to give back the
  // rows and the table together.
  if (rows[0] == nullptr || rows[1] == nullptr) {
    DRU_LOG_PTR(nullptr);
    druMemFree(handle, rows[0]);
    druMemFree(handle, rows[1]);
    druMemFree(handle, table);
    return kDruNoMemory;
  }
  // Source rows held by the two buffers; a destination row takes one of them.
  int32_t held[2] = {-1, -1};
  const float rowScale = static_cast<float>(srcH) / static_cast<float>(dstH);
  const float lastRow = static_cast<float>(srcH - 1);
  for (int32_t r = firstRow; r < endRow; ++r) {
    // Pixel centres are mapped, not row numbers. With srcH 4 and dstH 2, r = 0 gives h = 1.0 and l
    // = 0.5, so top = 0, t = 128, bottom = 1, and row 1 is taken: an exact half goes to the lower
    // row.
    const float h = (static_cast<float>(r) + 0.5f) * rowScale;
    const float l = h - 0.5f;
    const int32_t top = static_cast<int32_t>(std::min(lastRow, std::max(l, 0.0f)));
    // Above the first centre l is negative, which is why the absolute value is taken. With srcH 2
    // and dstH 4, r = 0 gives l = -0.25 and t = 64, while top and bottom are both 0, so the choice
    // makes no difference there.
    const uint32_t t = static_cast<uint32_t>(std::fabs(l - static_cast<float>(top)) * 256.0f);
    const int32_t bottom = static_cast<int32_t>(std::min(lastRow, std::max(h + 0.5f, 0.0f)));
    const int32_t y = t < 128 ? top : bottom;
    // With at least one source row y is never negative, so the initial -1 cannot match and an
    // empty slot is filled before use.
    int slot = held[0] == y ? 0 : held[1] == y ? 1 : -1;
    if (slot < 0) {
      // Keep the row that the window is most likely to need next: the other one goes.
      slot = held[0] == top || held[0] == bottom ? 1 : 0;
      resampleRow<E>(src + static_cast<int64_t>(y) * srcStride, rows[slot], table, dstW);
      held[slot] = y;
    }
    std::memcpy(dst + static_cast<int64_t>(r) * dstStride, rows[slot], rowBytes);
  }
  druMemFree(handle, rows[0]);
  druMemFree(handle, rows[1]);
  druMemFree(handle, table);
  return kDruOk;
}

}  // namespace

// Sizes and rows are those of the plane, not of the image: druResizeNv passes halved values for
// its chroma pairs. Only the data pointers and strides come from the images.
int32_t druResizeNearestPlane(druMemHandle handle, const druImage* src, druImage* dst,
                              int32_t plane, int32_t elemBytes, int32_t srcW, int32_t srcH,
                              int32_t dstW, int32_t dstH, int32_t firstRow, int32_t endRow) {
  // An empty range succeeds before the plane pointers are looked at.
  if (firstRow >= endRow) return kDruOk;
  const uint8_t* s = src->data[plane];
  uint8_t* d = dst->data[plane];
  if (s == nullptr || d == nullptr) return kDruInvalid;
  const int32_t ss = src->stride[plane], ds = dst->stride[plane];
  switch (elemBytes) {
    case 1:
      return nearestRows<1>(handle, s, ss, srcW, srcH, d, ds, dstW, dstH, firstRow, endRow);
    case 2:
      return nearestRows<2>(handle, s, ss, srcW, srcH, d, ds, dstW, dstH, firstRow, endRow);
    case 4:
      return nearestRows<4>(handle, s, ss, srcW, srcH, d, ds, dstW, dstH, firstRow, endRow);
    default:
      return kDruUnsupported;
  }
}

int32_t druResizeNearest(druMemHandle handle, const druImage* src, druImage* dst, int32_t firstRow,
                         int32_t endRow) {
  if (src == nullptr || dst == nullptr || endRow > dst->height) return kDruInvalid;
  const int32_t sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
  switch (src->format) {
    case 9:
      return druResizeNearestPlane(handle, src, dst, 0, 1, sw, sh, dw, dh, firstRow, endRow);
    case 22:
    case 24:
    case 41:
      return druResizeNearestPlane(handle, src, dst, 0, 2, sw, sh, dw, dh, firstRow, endRow);
    case 17:
    case 18: {
      // Both bounds are lowered to even rows so that luma and chroma cover the same area. For rows
      // 3 to 9 luma does [2, 8) and chroma [1, 4).
      int32_t ret =
          druResizeNearestPlane(handle, src, dst, 0, 1, sw, sh, dw, dh, firstRow & ~1, endRow & ~1);
      // The chroma pairs as a 2-byte image of half width and half height.
      if (dst->format == 17 || dst->format == 18) {
        // Chroma is attempted even if luma failed, and the results are or-ed together.
        ret |= druResizeNearestPlane(handle, src, dst, 1, 2, sw / 2, sh / 2, dw / 2, dh / 2,
                                     firstRow / 2, endRow / 2);
      }
      return ret;
    }
    default:
      return kDruUnsupported;
  }
}
