// Variational refinement of a level's dense flow, one object per flow estimator.
//
// The flow estimator hands it matrix headers over the level's I0, I1 (8-bit) and Ux, Uy (float,
// updated in place); see dis_refinement_solver.h for the energy, the derivative chain and the
// warp's border rule. The working matrices are float checkerboard halves (dis_checkerboard.h)
// plus four full-size scratch planes; they are created through the memory handle on the first
// run that needs them and kept for later runs, recreated only when a larger level arrives, so a
// steady stream of frames allocates nothing after its first frame.
#pragma once

#include <cstdint>

#include "dis_refinement_solver.h"
#include "dru_mem.h"
#include "nerk_mat.h"

class druDisVariationalRefinement {
 public:
  // Checkerboard planes held as two halves each: eight derivative images, U0, V0, U, V, du, dv,
  // A11, A12, A22, b1, b2 and the weights of the right and lower links.
  static constexpr int32_t kHalfPlanes = 21;
  // Full-size scratch planes of the preparation: averaged image, It, Ix, Iy.
  static constexpr int32_t kScratchPlanes = 4;

  druDisVariationalRefinement() = default;
  druDisVariationalRefinement(const druDisVariationalRefinement&) = delete;
  druDisVariationalRefinement& operator=(const druDisVariationalRefinement&) = delete;

  // Refines Ux, Uy from I0 to I1 in place. I0 and I1 are 8-bit single-channel, Ux and Uy 32-bit
  // float single-channel, all of one size; with useMask, `mask` (8-bit, same size) excludes the
  // pixels where it is 0, which keep their flow. Returns 0 (also when outerIterations < 1:
  // nothing is done); 3 for an empty or mismatched input; 5 when a working matrix cannot be
  // created (logged; the flow is left as it was and the working matrices are released).
  int32_t calc(const nerkMat& I0, const nerkMat& I1, const nerkMat& Ux, const nerkMat& Uy);

  // Releases the working matrices.
  void releaseMatrices();

  int32_t outerIterations = 5;
  int32_t innerIterations = 5;
  float omega = 1.6f;
  float alpha = 20.0f;
  float delta = 5.0f;
  float gamma = 10.0f;
  float zeta = 0.1f;
  float epsilon = 0.001f;
  bool useMask = false;
  druMemHandle memHandle = nullptr;
  nerkMat halves[kHalfPlanes][2];
  nerkMat scratch[kScratchPlanes];
  nerkMat scratchRow;
  nerkMat maskHalves[2];
  nerkMat mask;

 private:
  // Makes the working matrices hold a plane of width x height; false when one cannot be made.
  bool ensureMatrices(int32_t width, int32_t height);
  dis::RefineViews views(int32_t width, int32_t height) const;
};
