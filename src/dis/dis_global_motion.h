// Robust affine fit of the global motion to a dense flow field: u(x, y) = a0 + a1 x + a2 y,
// v(x, y) = a3 + a4 x + a5 y, in the flow's own pixels, with (x, y) the pixel index. The
// field is read on a regular grid of points; a few iteratively reweighted least-squares rounds
// give points far from the current fit (moving objects, failed matches) little weight.
#pragma once

#include <cstdint>
#include <vector>

#include "dru_image.h"

struct GlobalMotion {
  float a[6] = {0, 0, 0, 0, 0, 0};
  // False when too few points carried weight for a fit; a[] is then zero motion.
  bool valid = false;
};

class GlobalMotionFit {
 public:
  // Reserves the point tables for fields of up to width x height read every `step` pixels
  // (the only allocation; fit allocates nothing).
  void reserve(int32_t width, int32_t height, int32_t step);

  // Fits the flow planes (32-bit float, format kDruFormatF32) over their first width x height
  // pixels, leaving a margin of one grid step at every side.
  GlobalMotion fit(const druImage& flowX, const druImage& flowY, int32_t width, int32_t height);

  static constexpr int32_t kRounds = 4;

 private:
  int32_t step_ = 8;
  std::vector<float> x_, y_, u_, v_, residual_, scratch_;
};
