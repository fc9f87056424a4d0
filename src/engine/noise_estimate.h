// Luma noise estimate of one frame: the energy of a diagonal high-pass over 16 x 16 blocks of
// the full-resolution luma, read at a low quantile of the blocks, where the picture is flattest.
// For each 2 x 2 sample block (a b / c d) h = (a - b - c + d) / 2 cancels any linear ramp and
// has the variance of one sample's noise; a block's energy is the mean of h^2 over its 64
// sample blocks. The quantile of such means underestimates the variance by a known factor,
// which the estimate corrects. Blocks near black or full scale, which clipping may have
// flattened, are left out.
//
// The block sums come from the halving pass (halve_noise_rows.h), which reads the luma once for
// both; the estimator keeps their tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "halve_noise_rows.h"

class NoiseEstimator {
 public:
  // Reserves the block tables for frames of up to width x height samples and working rows for
  // `slots` halvings at once (the only allocation; halving and estimating allocate nothing).
  void reserve(int32_t width, int32_t height, int32_t slots = 1);

  // Halves the frame into `halved` (ceil(width / 2) x ceil(height / 2), row step halvedStep)
  // and writes its block sums in the same pass. A frame larger than the reserved size is halved
  // without them (false).
  bool halveU16(const uint16_t* src, int32_t step, int32_t width, int32_t height, uint8_t* halved,
                int32_t halvedStep);
  bool halveU8(const uint8_t* src, int32_t step, int32_t width, int32_t height, uint8_t* halved,
               int32_t halvedStep);

  // The same pass cut into kStripes stripes of whole block rows (some empty on small frames):
  // stripe `stripe` writes its halved rows and their block sums with the working rows of
  // `slot` (below the reserved slots). Stripes on distinct slots may run concurrently; all of
  // them, in any order, write what halveU16 / halveU8 write. The result is as theirs.
  bool halveStripeU16(const uint16_t* src, int32_t step, int32_t width, int32_t height,
                      uint8_t* halved, int32_t halvedStep, int32_t stripe, int32_t slot);
  bool halveStripeU8(const uint8_t* src, int32_t step, int32_t width, int32_t height,
                     uint8_t* halved, int32_t halvedStep, int32_t stripe, int32_t slot);

  // Sigma of the luma noise on the 8-bit scale from the block sums of the last halving, of a
  // width x height frame. -1 when the frame holds no whole block away from black and full
  // scale, or is larger than the reserved size.
  //
  // With `bands` above 1 the blocks are split by their mean level into that many bands of
  // equal width, the quantile is read per band (a band of fewer than kMinBandBlocks blocks
  // takes the nearest such band's value) and the result is the rms over the blocks of their
  // band's sigma: noise that grows with the signal is then read at every level rather than at
  // the flattest blocks', which are often the darkest. A frame without any such band, or
  // `bands` 1, reads the quantile over all blocks.
  float estimate(int32_t width, int32_t height, bool sixteenBit, int32_t bands = 1);

  // Fraction of the blocks below the quantile that is read.
  static constexpr float kQuantile = 0.1f;
  static constexpr int32_t kBlock = halve_noise::kBlock;
  static constexpr int32_t kMaxBands = 16;
  static constexpr int32_t kMinBandBlocks = 48;
  static constexpr int32_t kStripes = 32;

 private:
  template <typename T>
  bool halve(const T* src, int32_t step, int32_t width, int32_t height, uint8_t* halved,
             int32_t halvedStep, int32_t stripe, int32_t slot);

  int32_t width_ = 0, height_ = 0;  // the reserved size
  int32_t slots_ = 0;
  std::vector<uint64_t> energy_;
  std::vector<uint32_t> level_;
  std::vector<int32_t> scratch_;  // slots_ working rows of scratchRow_ values
  size_t scratchRow_ = 0;
  std::vector<float> energies_;  // the blocks kept, for the quantile
  std::vector<float> kept_;      // the same in block order, with their bands
  std::vector<uint8_t> band_;
};
