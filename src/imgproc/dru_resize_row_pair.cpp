// Row-pair bilinear resize of one 8-bit plane, and the column table it shares with the
// conversion resize.
#include <algorithm>
#include <cmath>
#include <utility>

#include "dru_log.h"
#include "dru_resize_methods.h"

// Builds four runs of dstLen 16-bit entries: even-aligned left indices, weights, left indices and
// right indices. Weights are scaled by 1 << fractionBits, so the reader must use the same scale.
// Source lengths above 65535 are refused because the indices are stored in 16 bits.
uint16_t* nerkCV_3_1_41_2_druGetResizeLinerTable(druMemHandle handle, int32_t srcLen,
                                                 int32_t dstLen, int32_t fractionBits) {
  if (srcLen <= 0 || dstLen <= 0 || srcLen > 65535) return nullptr;
  auto* table =
      static_cast<uint16_t*>(druMemAlloc(handle, 32u * static_cast<uint32_t>(dstLen), 0, 0,
                                         "nerkCV_3_1_41_2_druGetResizeLinerTable", __LINE__));
  if (table == nullptr) return nullptr;
  uint16_t* even = table;
  uint16_t* w = table + dstLen;
  uint16_t* left = table + 2 * dstLen;
  uint16_t* right = table + 3 * dstLen;
  const float s = static_cast<float>(srcLen) / static_cast<float>(dstLen);
  const float last = static_cast<float>(srcLen - 1);
  const float one = static_cast<float>(1 << fractionBits);
  for (int32_t x = 0; x < dstLen; ++x) {
    const float c = s * (static_cast<float>(x) + 0.5f);
    const float d = c - 0.5f;
    // Near the left edge d is negative and l becomes 0. With srcLen 2, dstLen 4 and 12 bits, x = 0
    // gives d = -0.25 and weight 1024, but left and right are both 0, so the weight has no effect.
    // At x = 1, d = 0.25 blends columns 0 and 1 with the same weight.
    const int32_t l = static_cast<int32_t>(std::max(d, 0.0f));
    left[x] = static_cast<uint16_t>(l);
    right[x] = static_cast<uint16_t>(std::min(last, c + 0.5f));
    w[x] = static_cast<uint16_t>(std::fabs(d - static_cast<float>(l)) * one);
  }
  // One entry per two destination columns, rounded up: the left index of the even column with its
  // low bit cleared, so 5 becomes 4.
  for (int32_t i = 0; 2 * i < dstLen; ++i) even[i] = static_cast<uint16_t>(left[2 * i] & ~1u);
  return table;
}

namespace {

// Must match the 12 fraction bits passed to druWithRowPairMemory below.
constexpr int32_t kOne = 4096;  // 12 fraction bits

// The two weights add up to 4096, so outputs keep 12 fraction bits and reach at most 255 * 4096.
void interpolate(const uint8_t* __restrict src, int32_t* __restrict out, const uint16_t* w,
                 const uint16_t* left, const uint16_t* right, int32_t dstW) {
  for (int32_t x = 0; x < dstW; ++x) {
    out[x] = (kOne - w[x]) * src[left[x]] + w[x] * src[right[x]];
  }
}

}  // namespace

int32_t druResizeRowPairBilinear(druMemHandle handle, const druImage* src, druImage* dst,
                                 int32_t firstRow, int32_t endRow) {
  const uint8_t* s = src->data[0];
  uint8_t* d = dst->data[0];
  if (s == nullptr || d == nullptr) return kDruInvalid;
  const int32_t srcW = src->width, srcH = src->height, dstW = dst->width, dstH = dst->height;
  auto srcRow = [&](int32_t y) { return s + static_cast<int64_t>(y) * src->stride[0]; };
  return druWithRowPairMemory<int32_t>(
      handle, srcW, dstW, 12, dstW,
      [&](const uint16_t* w, const uint16_t* left, const uint16_t* right,
          druHeldRowPair<int32_t>& rows) {
        druForEachRowPair(firstRow, endRow, [&](int32_t r) {
          // Rows are not centre-mapped like the columns: row 0 maps to exactly 0. With srcH 4 and
          // dstH 6, r = 5 gives y = 2.5, so rows 2 and 3 are blended with a = 2048.
          const float y =
              static_cast<float>(r) * static_cast<float>(srcH - 1) / static_cast<float>(dstH);
          const int32_t t = std::min(static_cast<int32_t>(y), srcH - 1);
          const int32_t b = std::min(static_cast<int32_t>(y + 1.0f), srcH - 1);
          const uint32_t a = static_cast<uint32_t>(std::fabs(y - static_cast<float>(t)) * kOne);
          rows.fetch(t, b, [&](int32_t row, int32_t* buffer) {
            interpolate(srcRow(row), buffer, w, left, right, dstW);
          });
          uint8_t* out = d + static_cast<int64_t>(r) * dst->stride[0];
          for (int32_t x = 0; x < dstW; ++x) {
            // The sum carries 24 fraction bits and peaks at 255 * 2^24, which fits 32 bits only
            // when unsigned. The shift truncates: 10 and 11 at equal weight give 10.
            const uint32_t v = static_cast<uint32_t>(rows.top[x]) * (kOne - a) +
                               static_cast<uint32_t>(rows.bottom[x]) * a;
            out[x] = static_cast<uint8_t>(v >> 24);
          }
        });
      });
}
