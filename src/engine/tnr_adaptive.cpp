/*
 * Derives a set of thresholds from tuning values, either fixed or scaled by a noise sigma, and
 * maintains that sigma from frame to frame. halve() fills the block sums and records the frame
 * size; updateSigma() estimates from them and smooths the result, so it belongs after the halving
 * of the same frame. When the sums are incomplete, the recorded size is zero and the earlier
 * smoothed value carries on.
 */
#include "tnr_adaptive.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "dis_stripes.h"
#include "nerk_log.h"

TnrThresholds tnrFixedThresholds(const TnrTuning& t) {
  return {t.Reg_diff_global_thresh_value, t.Reg_diff_pixel_thresh_value,
          t.Reg_blend_min_cut_off_value,  t.Reg_blend_max_cut_off_value,
          t.Reg_blend_skip_cut_off_value, t.Reg_adapt_frame_count_max};
}

float tnrNoiseRamp(const TnrTuning& t, float low, float high, float sigma) {
  // A negative low value turns the ramp off, leaving high at every sigma.
  if (low < 0.0f) return high;
  const float s0 = t.Reg_adapt_low_noise_sigma, s1 = t.Reg_adapt_high_noise_sigma;
  if (sigma <= s0) return low;
  if (sigma >= s1) return high;
  // Past both tests sigma lies strictly between s0 and s1, so the divisor is positive. With low 2,
  // high 4, s0 1 and s1 3, a sigma of 1.5 gives 2.5.
  return low + (high - low) * (sigma - s0) / (s1 - s0);
}

TnrThresholds tnrSigmaThresholds(const TnrTuning& t, float sigma) {
  const auto ramp = [&](float low, float high) { return tnrNoiseRamp(t, low, high, sigma); };
  // The cut-offs and difference thresholds are multiples of sigma; the frame count is ramped but
  // not multiplied by it.
  return {t.Reg_adapt_global_thresh_sigma * sigma,
          ramp(t.Reg_adapt_pixel_thresh_sigma_low, t.Reg_adapt_pixel_thresh_sigma) * sigma,
          t.Reg_adapt_min_cut_off_sigma * sigma,
          ramp(t.Reg_adapt_max_cut_off_sigma_low, t.Reg_adapt_max_cut_off_sigma) * sigma,
          ramp(t.Reg_adapt_skip_cut_off_sigma_low, t.Reg_adapt_skip_cut_off_sigma) * sigma,
          ramp(t.Reg_adapt_frame_count_max_low, t.Reg_adapt_frame_count_max)};
}

float tnrCallerSigma(const TnrProcessParam& param) {
  // The low byte comes first, in steps of 1 / 256: bytes 0x80, 0x02 make 640, a sigma of 2.5. Zero
  // means no value was given.
  const uint32_t steps = uint32_t{param.reserved[0]} | (uint32_t{param.reserved[1]} << 8);
  return steps == 0 ? -1.0f : static_cast<float>(steps) / 256.0f;
}

void TnrAdaptive::reserve(int32_t width, int32_t height, int32_t halfWidth, int32_t halfHeight) {
  noise_.reserve(width, height, dis::WorkerPool::kMaxThreads);
  motionFit_.reserve(halfWidth, halfHeight, kMotionGrid);
  // The negative value marks that there is no history, so the next valid estimate is taken over
  // unsmoothed.
  smoothed_ = estimate_ = -1.0f;
  sigma_ = 0.0f;
}

void TnrAdaptive::halve(const void* luma, int32_t step, int32_t width, int32_t height,
                        bool sixteenBit, uint8_t* halved, int32_t halvedStep,
                        dis::WorkerPool* pool) {
  // Each stripe sums its blocks in the working row of the thread that runs it.
  std::atomic<bool> sums{true};
  dis::forEachStripe(pool, NoiseEstimator::kStripes, [&](int32_t s, int32_t slot) {
    const bool fits = sixteenBit ? noise_.halveStripeU16(static_cast<const uint16_t*>(luma), step,
                                                         width, height, halved, halvedStep, s, slot)
                                 : noise_.halveStripeU8(static_cast<const uint8_t*>(luma), step,
                                                        width, height, halved, halvedStep, s, slot);
    // One stripe without sums is enough to reject the whole frame's tables.
    if (!fits) sums.store(false, std::memory_order_relaxed);
  });
  const bool fitted = sums.load(std::memory_order_relaxed);
  width_ = fitted ? width : 0;
  height_ = fitted ? height : 0;
  sixteenBit_ = sixteenBit;
}

float TnrAdaptive::updateSigma(const TnrTuning& t, float callerSigma, bool restart) {
  const int32_t bands = static_cast<int32_t>(std::lround(t.Reg_adapt_noise_bands));
  estimate_ = width_ > 0 ? noise_.estimate(width_, height_, sixteenBit_, bands) : -1.0f;
  if (estimate_ >= 0.0f) {
    const float alpha = std::min(std::max(t.Reg_adapt_sigma_smoothing, 0.0f), 1.0f);
    // With smoothed_ 2, an estimate of 4 and alpha 0.25 the result is 2.5. A failed estimate skips
    // this step and keeps the history.
    smoothed_ =
        restart || smoothed_ < 0.0f ? estimate_ : smoothed_ + alpha * (estimate_ - smoothed_);
  }
  const bool fromCaller = callerSigma > 0.0f;
  // A caller's sigma replaces the smoothed one for this result only; smoothed_ has been updated
  // regardless. Without either, the -1 becomes 0 and the floor below decides.
  const float s = fromCaller ? callerSigma : std::max(smoothed_, 0.0f);
  sigma_ = std::max(s, t.Reg_adapt_sigma_floor);
  TNR_LOGI_AT("[%s][%d][%s] noise sigma %f (%s, frame estimate %f).", static_cast<double>(sigma_),
              fromCaller ? "caller" : "estimated", static_cast<double>(estimate_));
  return sigma_;
}
