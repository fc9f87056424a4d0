// Synthetic clips with known clean frames: a textured scene under a camera pan, a moving
// textured disc, an optional scene cut, and camera-like signal-dependent noise. Every frame is
// a pure function of the parameters and its index, so clips are reproducible from the seed.
#pragma once

#include <cstdint>
#include <string>

#include "frame.h"

namespace nerktool {

// Shot plus read noise on samples normalised to full scale (s in [0, 1]):
// variance = a * s + b, also normalised (a standard deviation of 0.01 is 1% of full scale).
struct NoiseModel {
  double a = 0;
  double b = 0;
  double variance(double s) const { return a * s + b; }
};

struct SynthParams {
  int width = 640;   // even
  int height = 360;  // even
  int frames = 30;
  int bitDepth = 16;  // 8 to 16
  uint64_t seed = 1;
  double panX = 1.25;  // camera motion in pixels per frame (the scene moves the other way)
  double panY = 0.5;
  bool movingObject = true;
  int sceneCut = -1;  // index of the first frame of a second, unrelated scene; -1: none
  NoiseModel lumaNoise{0.001, 0.00004};
  NoiseModel chromaNoise{0.0003, 0.00002};
};

// A well-mixed 64-bit hash of z (the SplitMix64 step), for seeded, reproducible streams.
uint64_t mix64(uint64_t z);

class SynthClip {
 public:
  // false with a reason for parameters out of range.
  bool configure(const SynthParams& params, std::string& err);
  const SynthParams& params() const { return params_; }

  // The clean frame of index i (0 <= i < frames).
  void clean(int index, PlanarFrame& frame) const;
  // clean plus the noise of frame i; the same index always gives the same frame.
  void noisy(int index, const PlanarFrame& clean, PlanarFrame& frame) const;

 private:
  SynthParams params_;
};

}  // namespace nerktool
