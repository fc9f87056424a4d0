// Robust affine fit of the global motion to a dense flow field: u(x, y) = a0 + a1 x + a2 y,
// v(x, y) = a3 + a4 x + a5 y, in the flow's own pixels, with (x, y) the pixel index. The
// field is read on a regular grid of points; a few iteratively reweighted least-squares rounds
// give points far from the current fit (moving objects, failed matches) little weight.
//
// The points are cut into fixed blocks of kBlockPoints; each block's sums are formed on its own
// and the blocks' sums added in block order, so the fit is the same bit for bit whichever
// threads of a worker pool take part.
#pragma once

#include <cstdint>
#include <vector>

#include "dis_worker_pool.h"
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
  // pixels, leaving a margin of one grid step at every side. The blocks of points are shared
  // among the threads of `pool` when one is given (the pool's one-caller rule applies: not
  // while it runs anything else), else all run on the calling thread.
  GlobalMotion fit(const druImage& flowX, const druImage& flowY, int32_t width, int32_t height,
                   dis::WorkerPool* pool = nullptr);

  static constexpr int32_t kRounds = 4;
  static constexpr int32_t kBlockPoints = 512;

  // The weighted sums of one block: the upper triangle of the normal matrix (its first entry
  // the weight sum), then the right-hand sides of u and of v.
  enum { kM00, kM01, kM02, kM11, kM12, kM22, kU0, kU1, kU2, kV0, kV1, kV2, kSums };

 private:
  // The median of the residuals is found from a histogram of their top bits (one per thread,
  // kBins bins), then among the residuals of the bin that holds it.
  static constexpr int32_t kBinShift = 20;
  static constexpr int32_t kBins = 1 << (31 - kBinShift);

  struct Grid;
  void gather(const Grid& g, size_t block);
  void blockSums(size_t block, double scale, double cx, double cy);
  void blockResiduals(size_t block, const double pu[3], const double pv[3], double cx, double cy,
                      uint32_t* histogram);
  float medianResidual(int32_t threads);

  int32_t step_ = 8;
  size_t n_ = 0;
  std::vector<float> x_, y_, u_, v_, residual_, scratch_;
  std::vector<double> sums_;         // kSums per block
  std::vector<uint32_t> histogram_;  // kBins per thread of a pool
};
