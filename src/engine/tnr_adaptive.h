// The per-frame state of the noise-adaptive mode: the luma noise sigma (estimated from the
// frames and smoothed over them, or given by the caller), the thresholds derived from it, and
// the fitted global motion. In the specified mode the thresholds are the tuning values as they
// stand.
#pragma once

#include <cstdint>

#include "dis_global_motion.h"
#include "dis_worker_pool.h"
#include "nerk_tnr.h"
#include "noise_estimate.h"
#include "tnr_tuning.h"

// The thresholds of one frame, on the 8-bit scale.
struct TnrThresholds {
  float global;  // mean difference above which the frame takes the cut-off blend
  float pixel;   // map cell difference below which the cell counts as static
  float minCutOff;
  float maxCutOff;
  float skipCutOff;
  float frameCountMax;  // the adaptive mode's frame-count cap (unused by the specified mode)
};

// The tuning values as they stand.
TnrThresholds tnrFixedThresholds(const TnrTuning& t);
// The tuning's sigma multiples for a noise sigma: each with a low-noise value goes from that
// value at Reg_adapt_low_noise_sigma to its own at Reg_adapt_high_noise_sigma.
TnrThresholds tnrSigmaThresholds(const TnrTuning& t, float sigma);
// The value of a key with low-noise value `low` (negative: none) and value `high` at sigma.
float tnrNoiseRamp(const TnrTuning& t, float low, float high, float sigma);

// The caller's noise sigma (8-bit scale) from the reserved bytes of the record: bytes 0 and 1
// a little-endian count of 1/256 steps, 0 for none (then -1 is returned). Byte 2 is reserved.
float tnrCallerSigma(const TnrProcessParam& param);

class TnrAdaptive {
 public:
  // Tables for frames of width x height and halved luma planes of halfWidth x halfHeight.
  void reserve(int32_t width, int32_t height, int32_t halfWidth, int32_t halfHeight);

  // Halves the source luma (width x height samples, row step `step`) into `halved` (row step
  // halvedStep), with the block sums of the noise estimate from the same read. With a pool of
  // several threads its stripes run on them too; the plane and the sums are the same either way.
  void halve(const void* luma, int32_t step, int32_t width, int32_t height, bool sixteenBit,
             uint8_t* halved, int32_t halvedStep, dis::WorkerPool* pool = nullptr);

  // The sigma of this frame: the caller's when given, else the estimate from the last halving
  // smoothed over the sequence (`restart`: the frame starts one). Logged at info level.
  float updateSigma(const TnrTuning& t, float callerSigma, bool restart);

  // The global motion of the flow planes, its blocks shared among the threads of `pool` (when
  // given and idle).
  GlobalMotion fitMotion(const druImage& flowX, const druImage& flowY, int32_t width,
                         int32_t height, dis::WorkerPool* pool = nullptr) {
    return motionFit_.fit(flowX, flowY, width, height, pool);
  }

  float sigma() const { return sigma_; }
  float estimate() const { return estimate_; }

  // Grid step of the motion fit, in pixels of the halved luma.
  static constexpr int32_t kMotionGrid = 8;

 private:
  NoiseEstimator noise_;
  GlobalMotionFit motionFit_;
  float smoothed_ = -1.0f;          // the smoothed estimate (-1: none yet)
  float estimate_ = -1.0f;          // the last frame's own estimate
  int32_t width_ = 0, height_ = 0;  // of the last halving (0: it wrote no block sums)
  bool sixteenBit_ = false;
  float sigma_ = 0.0f;  // in use for the last frame
};
