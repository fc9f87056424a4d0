#include "noise_estimate.h"

#include <algorithm>
#include <cmath>

namespace {

// The kQuantile quantile of a mean of 64 squared normal values lies about 1.2816 standard
// deviations of that mean (sqrt(2 / 64) of the variance) below the variance.
constexpr float kQuantileBias = 1.0f - 1.2816f * 0.1767767f;

// Sum of (2h)^2 over the block's 64 sample blocks; `level` receives the sum of its samples.
template <typename T>
int64_t blockEnergy(const T* p, int32_t step, int64_t& level) {
  int64_t sum = 0;
  level = 0;
  for (int32_t y = 0; y < NoiseEstimator::kBlock; y += 2) {
    const T* r0 = p + static_cast<int64_t>(y) * step;
    const T* r1 = r0 + step;
    for (int32_t x = 0; x < NoiseEstimator::kBlock; x += 2) {
      const int64_t h = int64_t{r0[x]} - r0[x + 1] - r1[x] + r1[x + 1];
      sum += h * h;
      level += int64_t{r0[x]} + r0[x + 1] + r1[x] + r1[x + 1];
    }
  }
  return sum;
}

}  // namespace

void NoiseEstimator::reserve(int32_t width, int32_t height) {
  const int64_t blocks = int64_t{std::max(width, 0) / kBlock} * (std::max(height, 0) / kBlock);
  energies_.assign(static_cast<size_t>(blocks), 0.0f);
}

template <typename T>
float NoiseEstimator::estimate(const T* src, int32_t step, int32_t width, int32_t height,
                               float toEightBit) {
  // Blocks whose mean lies within 2% of black or of full scale may be clipped, which removes
  // their noise: they are left out.
  const int64_t full = int64_t{kBlock} * kBlock * (sizeof(T) == 2 ? 65535 : 255);
  const int64_t low = full / 50, high = full - full / 50;
  const int32_t bx = width / kBlock, by = height / kBlock;
  const size_t blocks = static_cast<size_t>(bx) * static_cast<size_t>(by);
  if (src == nullptr || blocks == 0 || blocks > energies_.size()) return -1.0f;
  size_t n = 0;
  for (int32_t j = 0; j < by; ++j) {
    const T* row = src + static_cast<int64_t>(j) * kBlock * step;
    for (int32_t i = 0; i < bx; ++i) {
      int64_t level = 0;
      const int64_t e = blockEnergy(row + i * kBlock, step, level);
      // The mean of h^2 over the 64 sample blocks is e / 256.
      if (level > low && level < high) energies_[n++] = static_cast<float>(e) / 256.0f;
    }
  }
  if (n == 0) return -1.0f;
  const size_t k = static_cast<size_t>(static_cast<float>(n - 1) * kQuantile);
  std::nth_element(energies_.begin(), energies_.begin() + static_cast<std::ptrdiff_t>(k),
                   energies_.begin() + static_cast<std::ptrdiff_t>(n));
  return std::sqrt(energies_[k] / kQuantileBias) * toEightBit;
}

float NoiseEstimator::estimateU16(const uint16_t* src, int32_t step, int32_t width,
                                  int32_t height) {
  return estimate(src, step, width, height, 255.0f / 65535.0f);
}

float NoiseEstimator::estimateU8(const uint8_t* src, int32_t step, int32_t width, int32_t height) {
  return estimate(src, step, width, height, 1.0f);
}
