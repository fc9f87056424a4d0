// Bicubic resize (a = -0.75) of 8-bit planes and of three-channel 8- and 16-bit images. The
// weights have 11 fraction bits and the 8-bit results are not clamped: an overshoot next to a
// sharp edge keeps only its low 8 bits.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dru_log.h"
#include "dru_resize_methods.h"

namespace {

float cubic(float t) {
  t = std::fabs(t);
  if (t <= 1.f) return (1.25f * t - 2.25f) * t * t + 1.f;
  if (t < 2.f) return ((-0.75f * t + 3.75f) * t - 6.f) * t + 3.f;
  return 0.f;
}

// First of the four source positions (i - 1) and their weights for destination position x.
struct Tap {
  int32_t first;
  int32_t w[4];
};

// Pixel centres are aligned. With srcLen 8, dstLen 4 and x = 1, e is 2.5, so first is 1 and the
// weights are -192, 1216, 1216, -192.
Tap tapFor(int32_t x, int32_t srcLen, int32_t dstLen) {
  const float e =
      static_cast<float>(srcLen) / static_cast<float>(dstLen) * (static_cast<float>(x) + 0.5f) -
      0.5f;
  const int32_t f = static_cast<int32_t>(std::floor(e));
  // Keeps i - 1 .. i + 2 inside the source, which takes a srcLen of at least 4. Where f is outside
  // 1 .. srcLen - 4, u is 0 and the weights become 0, 2048, 0, 0.
  const int32_t i = std::min(std::max(f, 1), srcLen - 3);
  const float u = (std::max(f, 1) < srcLen - 3 && f > 0) ? e - static_cast<float>(f) : 0.f;
  const float k0 = cubic(1.f + u), k1 = cubic(u), k2 = cubic(1.f - u);
  const float k3 = 1.f - k0 - k1 - k2;
  // Each weight is truncated toward zero on its own, so the four integers need not add up to
  // exactly 2048.
  return {i - 1,
          {static_cast<int32_t>(k0 * 2048.f), static_cast<int32_t>(k1 * 2048.f),
           static_cast<int32_t>(k2 * 2048.f), static_cast<int32_t>(k3 * 2048.f)}};
}

// The sum carries 22 fraction bits, 11 from each direction. Only the specialisations below have a
// body.
template <typename T>
T store(int64_t sum);
// 8 bits: shifted as an unsigned 32-bit value, the low 8 bits kept.
template <>
uint8_t store<uint8_t>(int64_t sum) {
  // No rounding is added: a result of 260 is stored as 4, and -3 as 253.
  return static_cast<uint8_t>(static_cast<uint32_t>(sum) >> 22);
}
// 16 bits: rounded and clamped.
template <>
uint16_t store<uint16_t>(int64_t sum) {
  // Adds one half before the shift. The sum needs 64 bits because 65535 << 22 does not fit in 32.
  const int64_t v = (sum + (int64_t{1} << 21)) >> 22;
  return static_cast<uint16_t>(std::min<int64_t>(65535, std::max<int64_t>(0, v)));
}

template <typename T, int32_t C>
int32_t bicubicPlane(const druImage* src, druImage* dst, int32_t firstRow, int32_t endRow) {
  const int32_t srcW = src->width, srcH = src->height, dstW = dst->width, dstH = dst->height;
  auto* cols = static_cast<Tap*>(druGuardedAlloc(dstW * static_cast<int32_t>(sizeof(Tap))));
  if (cols == nullptr) {
    DRU_LOG_PTR(nullptr);
    return kDruNoMemory;
  }
  // Column taps are the same for every row, so they are computed once; row taps are made per row
  // from the absolute index r, which lets a band start anywhere.
  for (int32_t x = 0; x < dstW; ++x) cols[x] = tapFor(x, srcW, dstW);
  for (int32_t r = firstRow; r < endRow; ++r) {
    const Tap row = tapFor(r, srcH, dstH);
    const T* in[4];
    for (int k = 0; k < 4; ++k) {
      in[k] = reinterpret_cast<const T*>(src->data[0] +
                                         static_cast<int64_t>(row.first + k) * src->stride[0]);
    }
    T* out = reinterpret_cast<T*>(dst->data[0] + static_cast<int64_t>(r) * dst->stride[0]);
    for (int32_t x = 0; x < dstW; ++x) {
      const Tap& c = cols[x];
      for (int32_t ch = 0; ch < C; ++ch) {
        int64_t sum = 0;
        for (int k = 0; k < 4; ++k) {
          int64_t h = 0;
          for (int j = 0; j < 4; ++j) h += int64_t{c.w[j]} * in[k][(c.first + j) * C + ch];
          sum += h * row.w[k];
        }
        out[x * C + ch] = store<T>(sum);
      }
    }
  }
  druGuardedFree(cols);
  return kDruOk;
}

}  // namespace

int32_t druResizeBicubic(druMemHandle, const druImage* src, druImage* dst, int32_t firstRow,
                         int32_t endRow) {
  // The minimum source size of 4 is what tapFor needs for its four-pixel window.
  if (src == nullptr || dst == nullptr || src->data[0] == nullptr || dst->data[0] == nullptr ||
      src->width <= 0 || src->height <= 0 || dst->width <= 0 || dst->height <= 0 ||
      src->width < 4 || src->height < 4 || firstRow < 0 || endRow > dst->height) {
    return kDruBicubicInvalid;
  }
  switch (src->format) {
    case 9:
      return bicubicPlane<uint8_t, 1>(src, dst, firstRow, endRow);
    case 1:
    case 2:
      return bicubicPlane<uint8_t, 3>(src, dst, firstRow, endRow);
    case 54:
    case 55:
      // Samples are accessed in place as uint16_t, so base addresses and strides must both be even
      // for every row to be aligned.
      if (reinterpret_cast<uintptr_t>(src->data[0]) % 2 != 0 ||
          reinterpret_cast<uintptr_t>(dst->data[0]) % 2 != 0 || src->stride[0] % 2 != 0 ||
          dst->stride[0] % 2 != 0) {
        return kDruBicubicInvalid;
      }
      return bicubicPlane<uint16_t, 3>(src, dst, firstRow, endRow);
    default:
      return kDruUnsupported;
  }
}
