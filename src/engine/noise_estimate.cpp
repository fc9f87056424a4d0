/*
 * Turns block sums gathered while a frame is halved into one noise sigma. The halving calls pass
 * energy_, level_ and one slot's part of scratch_ to the row routines, which fill the tables
 * row-major for the width of that frame. estimate() then reads both tables, so it has to follow
 * the complete halving, all stripes included, and be given the same size and sample depth. It
 * leaves these two tables unchanged and uses kept_, band_ and energies_ as working space.
 */
#include "noise_estimate.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// The kQuantile quantile of a mean of 64 squared normal values lies about 1.2816 standard
// deviations of that mean (sqrt(2 / 64) of the variance) below the variance.
constexpr float kQuantileBias = 1.0f - 1.2816f * 0.1767767f;

}  // namespace

void NoiseEstimator::reserve(int32_t width, int32_t height, int32_t slots) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  slots_ = std::max(slots, 1);
  scratchRow_ = static_cast<size_t>(2 * (width_ / 2));
  // Only whole blocks count: 1920 x 1080 gives 120 * 67 = 8040, the last 8 rows being left out.
  // The product is formed in 64 bits.
  const int64_t blocks = int64_t{std::max(width, 0) / kBlock} * (std::max(height, 0) / kBlock);
  energy_.assign(static_cast<size_t>(blocks), 0);
  level_.assign(static_cast<size_t>(blocks), 0);
  energies_.assign(static_cast<size_t>(blocks), 0.0f);
  kept_.assign(static_cast<size_t>(blocks), 0.0f);
  band_.assign(static_cast<size_t>(blocks), 0);
  scratch_.assign(scratchRow_ * static_cast<size_t>(slots_), 0);
}

namespace {

// The corrected variance at the quantile of the n values from `first`, which it reorders.
float quantileVariance(float* first, size_t n) {
  // n must be at least 1, as n - 1 would wrap at zero. For n = 48, 47 * 0.1 = 4.7 truncates to k =
  // 4, the fifth smallest value.
  const size_t k = static_cast<size_t>(static_cast<float>(n - 1) * NoiseEstimator::kQuantile);
  std::nth_element(first, first + k, first + n);
  return first[k] / kQuantileBias;
}

}  // namespace

float NoiseEstimator::estimate(int32_t width, int32_t height, bool sixteenBit, int32_t bands) {
  const float fullScale =
      sixteenBit ? halve_noise::kNoiseFullScaleU16 : halve_noise::kNoiseFullScaleU8;
  // Blocks whose mean lies within 2% of black or of full scale may be clipped, which removes
  // their noise: they are left out.
  const double full = double{kBlock} * kBlock * fullScale;
  // For 8-bit samples full is 256 * 255 = 65280, so blocks are kept with sums between 1305.6 and
  // 63974.4.
  const double low = full / 50, high = full - full / 50;
  const int32_t bx = std::max(width, 0) / kBlock, by = std::max(height, 0) / kBlock;
  const size_t blocks = static_cast<size_t>(bx) * static_cast<size_t>(by);
  // Tables reserved for a smaller frame hold no sums for this one, so the call reports -1 rather
  // than read them.
  if (blocks == 0 || width > width_ || height > height_) return -1.0f;
  const int32_t nb = std::min(std::max(bands, 1), kMaxBands);
  size_t count[kMaxBands] = {};
  size_t n = 0;
  for (size_t i = 0; i < blocks; ++i) {
    const double level = level_[i];
    if (level <= low || level >= high) continue;
    // The mean of h^2 over the 64 sample blocks is e / 256.
    const int32_t b = std::min(static_cast<int32_t>((level - low) / (high - low) * nb), nb - 1);
    // The halving sums h without the factor 1 / 2, which makes each square four times as large; 64
    // sample blocks times 4 gives the 256.
    kept_[n] = static_cast<float>(energy_[i]) / 256.0f;
    band_[n++] = static_cast<uint8_t>(b);
    ++count[b];
  }
  if (n == 0) return -1.0f;
  const float scale = 255.0f / fullScale;
  size_t start[kMaxBands + 1] = {};
  // Running totals give each band its own stretch of energies_: counts 3, 0, 5 give starts 0, 3,
  // 3, 8. The copy in fill advances as values are placed, while start stays intact for the
  // quantiles.
  for (int32_t b = 0; b < nb; ++b) start[b + 1] = start[b] + count[b];
  size_t fill[kMaxBands];
  std::copy(start, start + nb, fill);
  for (size_t i = 0; i < n; ++i) energies_[fill[band_[i]]++] = kept_[i];
  float variance[kMaxBands];
  bool read[kMaxBands] = {};
  bool any = false;
  // With a single band the loop does not run, and the quantile over all kept blocks is returned
  // below.
  for (int32_t b = 0; b < nb && nb > 1; ++b) {
    if (count[b] < static_cast<size_t>(kMinBandBlocks)) continue;
    // The reordering stays inside this band's stretch, so the other bands keep their values.
    variance[b] = quantileVariance(energies_.data() + start[b], count[b]);
    read[b] = any = true;
  }
  if (!any) return std::sqrt(quantileVariance(energies_.data(), n)) * scale;
  double sum = 0.0;
  for (int32_t b = 0; b < nb; ++b) {
    if (count[b] == 0) continue;
    // The nearest band read, the darker one on a tie.
    int32_t r = -1;
    // The search ends because at least one band was read, or the function would have returned
    // above. variance[r] is set only where read[r] is true.
    for (int32_t d = 0; r < 0; ++d) {
      if (b - d >= 0 && read[b - d])
        r = b - d;
      else if (b + d < nb && read[b + d])
        r = b + d;
    }
    // Variances are averaged, not sigmas: 100 blocks at 4 and 300 at 16 give 13, a sigma of about
    // 3.6.
    sum += static_cast<double>(count[b]) * variance[r];
  }
  return static_cast<float>(std::sqrt(sum / static_cast<double>(n))) * scale;
}

namespace {

// Halved rows [begin, end) of stripe `stripe`: whole block rows, as many to each stripe but the
// last ones.
void stripeRows(int32_t height, int32_t stripe, int32_t& begin, int32_t& end) {
  constexpr int32_t kUnit = NoiseEstimator::kBlock / 2;
  const int32_t halvedRows = (std::max(height, 0) + 1) / 2;
  const int32_t units = (halvedRows + kUnit - 1) / kUnit;
  // Rounding up can leave the last stripes empty. A height of 1080 gives 540 halved rows, 68 units
  // and 3 units per stripe: stripe 22 covers rows 528 to 539, and from stripe 23 on begin and end
  // are both 540.
  const int32_t perStripe = (units + NoiseEstimator::kStripes - 1) / NoiseEstimator::kStripes;
  begin = std::min(stripe * perStripe * kUnit, halvedRows);
  end = std::min((stripe + 1) * perStripe * kUnit, halvedRows);
}

void halveRange(const uint16_t* src, int32_t step, uint8_t* dst, int32_t dstStep, int32_t width,
                int32_t height, const halve_noise::NoiseBlocks& blocks, int32_t begin,
                int32_t end) {
  halve_noise::halveNoiseRowsU16(src, step, dst, dstStep, width, height, blocks, begin, end);
}

void halveRange(const uint8_t* src, int32_t step, uint8_t* dst, int32_t dstStep, int32_t width,
                int32_t height, const halve_noise::NoiseBlocks& blocks, int32_t begin,
                int32_t end) {
  halve_noise::halveNoiseRowsU8(src, step, dst, dstStep, width, height, blocks, begin, end);
}

}  // namespace

template <typename T>
bool NoiseEstimator::halve(const T* src, int32_t step, int32_t width, int32_t height,
                           uint8_t* halved, int32_t halvedStep, int32_t stripe, int32_t slot) {
  const bool fits = width <= width_ && height <= height_ && slot >= 0 && slot < slots_;
  // When the frame or the slot does not fit, the null tables switch the sums off, so nothing is
  // written past the vectors and the halved plane is still produced.
  const halve_noise::NoiseBlocks blocks =
      fits ? halve_noise::NoiseBlocks{energy_.data(), level_.data(),
                                      scratch_.data() + scratchRow_ * static_cast<size_t>(slot)}
           : halve_noise::NoiseBlocks{};
  int32_t begin = 0, end = INT32_MAX;
  // A negative stripe stands for the whole frame, as halveU16 and halveU8 pass it.
  if (stripe >= 0) stripeRows(height, stripe, begin, end);
  halveRange(src, step, halved, halvedStep, width, height, blocks, begin, end);
  return fits && src != nullptr && halved != nullptr;
}

bool NoiseEstimator::halveU16(const uint16_t* src, int32_t step, int32_t width, int32_t height,
                              uint8_t* halved, int32_t halvedStep) {
  return halve(src, step, width, height, halved, halvedStep, -1, 0);
}

bool NoiseEstimator::halveU8(const uint8_t* src, int32_t step, int32_t width, int32_t height,
                             uint8_t* halved, int32_t halvedStep) {
  return halve(src, step, width, height, halved, halvedStep, -1, 0);
}

bool NoiseEstimator::halveStripeU16(const uint16_t* src, int32_t step, int32_t width,
                                    int32_t height, uint8_t* halved, int32_t halvedStep,
                                    int32_t stripe, int32_t slot) {
  return halve(src, step, width, height, halved, halvedStep, stripe, slot);
}

bool NoiseEstimator::halveStripeU8(const uint8_t* src, int32_t step, int32_t width, int32_t height,
                                   uint8_t* halved, int32_t halvedStep, int32_t stripe,
                                   int32_t slot) {
  return halve(src, step, width, height, halved, halvedStep, stripe, slot);
}
