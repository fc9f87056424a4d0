// Luma noise estimate of one frame: the energy of a diagonal high-pass over 16 x 16 blocks of
// the full-resolution luma, read at a low quantile of the blocks, where the picture is flattest.
// For each 2 x 2 sample block (a b / c d) h = (a - b - c + d) / 2 cancels any linear ramp and
// has the variance of one sample's noise; a block's energy is the mean of h^2 over its 64
// sample blocks. The quantile of such means underestimates the variance by a known factor,
// which the estimate corrects. Blocks near black or full scale, which clipping may have
// flattened, are left out.
#pragma once

#include <cstdint>
#include <vector>

class NoiseEstimator {
 public:
  // Reserves the block table for frames of up to width x height samples (the only
  // allocation; estimate allocates nothing).
  void reserve(int32_t width, int32_t height);

  // Sigma of the luma noise on the 8-bit scale, from width x height samples with a row step
  // of `step` samples (16-bit samples: full scale 65535). -1 when the frame holds no whole
  // block away from black and full scale, or the table was not reserved for it.
  float estimateU16(const uint16_t* src, int32_t step, int32_t width, int32_t height);
  float estimateU8(const uint8_t* src, int32_t step, int32_t width, int32_t height);

  // Fraction of the blocks below the quantile that is read.
  static constexpr float kQuantile = 0.1f;
  static constexpr int32_t kBlock = 16;

 private:
  template <typename T>
  float estimate(const T* src, int32_t step, int32_t width, int32_t height, float toEightBit);

  std::vector<float> energies_;
};
