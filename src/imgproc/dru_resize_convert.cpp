// Conversion resize from format 7 (four 8-bit channels) to format 1 (three): bilinear with the
// half-pixel rule, destination rows in pairs, source channels 2, 1, 0 kept and 3 dropped.
#include <algorithm>
#include <cmath>
#include <utility>

#include "dru_log.h"
#include "dru_resize_methods.h"

namespace {

// Three 16-bit horizontal values per destination pixel, channels already reversed.
void interpolate(const uint8_t* __restrict src, uint16_t* __restrict out, const uint16_t* w,
                 const uint16_t* left, const uint16_t* right, int32_t dstW) {
  for (int32_t x = 0; x < dstW; ++x) {
    const uint32_t wr = w[x], wl = 256 - wr;
    const uint8_t* l = src + 4 * left[x];
    const uint8_t* r = src + 4 * right[x];
    for (int32_t k = 0; k < 3; ++k) {
      out[3 * x + k] = static_cast<uint16_t>(wl * l[2 - k] + wr * r[2 - k]);
    }
  }
}

}  // namespace

int32_t druResizeConvert7To1(druMemHandle handle, const druImage* src, druImage* dst,
                             int32_t firstRow, int32_t endRow) {
  const uint8_t* s = src->data[0];
  uint8_t* d = dst->data[0];
  if (s == nullptr || d == nullptr) return kDruInvalid;
  const int32_t srcW = src->width, srcH = src->height, dstW = dst->width, dstH = dst->height;
  const float rowScale = static_cast<float>(srcH) / static_cast<float>(dstH);
  auto srcRow = [&](int32_t y) { return s + static_cast<int64_t>(y) * src->stride[0]; };
  // Three channels per destination pixel in each held row.
  return druWithRowPairMemory<uint16_t>(
      handle, srcW, dstW, 8, 3 * dstW,
      [&](const uint16_t* w, const uint16_t* left, const uint16_t* right,
          druHeldRowPair<uint16_t>& rows) {
        druForEachRowPair(firstRow, endRow, [&](int32_t r) {
          const float m = rowScale * (static_cast<float>(r) + 0.5f);
          const int32_t t = std::min(static_cast<int32_t>(m - 0.5f), srcH - 1);
          const uint32_t f =
              static_cast<uint32_t>(std::fabs(m - 0.5f - static_cast<float>(t)) * 256.f);
          const int32_t b = std::min(static_cast<int32_t>(m + 0.5f), srcH - 1);
          rows.fetch(t, b, [&](int32_t row, uint16_t* buffer) {
            interpolate(srcRow(row), buffer, w, left, right, dstW);
          });
          uint8_t* out = d + static_cast<int64_t>(r) * dst->stride[0];
          for (int32_t i = 0; i < 3 * dstW; ++i) {
            out[i] =
                static_cast<uint8_t>((f * rows.bottom[i] + (256 - f) * rows.top[i] + 32768u) >> 16);
          }
        });
      });
}
