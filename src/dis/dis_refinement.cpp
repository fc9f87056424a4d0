// The refinement object: input checks, working matrices and one run over a level.
#include "dis_refinement.h"

#include <algorithm>

#include "dru_image.h"
#include "dru_log.h"

namespace {

// Runs one variational refinement of a flow field in place. The inputs are checked first, then the
// working matrices are made large enough, wrapped in views of the current level's size, passed to
// the preparation and the solver, and the solved u and v are merged back into Ux and Uy. The
// matrices belong to the object and outlive a run, so they may be larger than the level being
// worked on, and two simultaneous runs on one object would share them.
constexpr int32_t kU8 = nerkMatMakeType(kNerkMat8U, 1);
constexpr int32_t kF32 = nerkMatMakeType(kNerkMat32F, 1);

bool holds(const nerkMat& m, int32_t rows, int32_t cols) {
  return !m.empty() && m.rows >= rows && m.cols >= cols;
}

bool sameSize(const nerkMat& a, const nerkMat& b) { return a.rows == b.rows && a.cols == b.cols; }

dis::HalfPlane floatHalf(const nerkMat& m) {
  // The matrix step is in bytes, while the half planes count theirs in floats.
  return {m.ptr<float>(0), m.step / static_cast<int32_t>(sizeof(float))};
}

}  // namespace

void druDisVariationalRefinement::releaseMatrices() {
  for (auto& plane : halves) {
    plane[0].release();
    plane[1].release();
  }
  for (nerkMat& m : scratch) m.release();
  scratchRow.release();
  maskHalves[0].release();
  maskHalves[1].release();
}

bool druDisVariationalRefinement::ensureMatrices(int32_t width, int32_t height) {
  const dis::CheckerGeometry g{width, height};
  // Testing the first half is enough: all halves are created together at one size, and a failed
  // creation releases them all. The same holds for the scratch planes and the mask halves.
  const bool halvesFit = holds(halves[0][0], g.rows(), g.cols());
  const bool maskFits = !useMask || holds(maskHalves[0], g.rows(), g.cols());
  const bool scratchFits = holds(scratch[0], height, width);
  if (halvesFit && maskFits && scratchFits) return true;

  // Grow to cover both the old and the new level, so that levels of alternating shapes do not
  // recreate the matrices on every run.
  const int32_t rows = std::max(g.rows(), halves[0][0].rows);
  const int32_t cols = std::max(g.cols(), halves[0][0].cols);
  // A 640 x 360 level followed by a 360 x 640 one yields 640 x 640 scratch planes, which then fit
  // both.
  const int32_t fullRows = std::max(height, scratch[0].rows);
  const int32_t fullCols = std::max(width, scratch[0].cols);
  // Mask halves that exist are kept even when this run has no mask, so switching useMask back on
  // need not recreate them. Like the sizes above, this must be read before the release.
  const bool wantMask = useMask || !maskHalves[0].empty();
  releaseMatrices();
  bool ok = true;
  for (auto& plane : halves) {
    for (nerkMat& m : plane) {
      m.create(memHandle, rows, cols, kF32);
      ok = ok && !m.empty();
    }
  }
  for (nerkMat& m : scratch) {
    m.create(memHandle, fullRows, fullCols, kF32);
    ok = ok && !m.empty();
  }
  scratchRow.create(memHandle, 1, fullCols, kF32);
  ok = ok && !scratchRow.empty();
  if (wantMask) {
    for (nerkMat& m : maskHalves) {
      m.create(memHandle, rows, cols, kU8);
      ok = ok && !m.empty();
    }
  }
  // All or nothing: a partial set would defeat the check of the first matrix on the next run.
  if (!ok) releaseMatrices();
  return ok;
}

dis::RefineViews druDisVariationalRefinement::views(int32_t width, int32_t height) const {
  dis::RefineViews v{};
  v.g = {width, height};
  // The position in this table decides which entry of halves backs each plane. It must list
  // exactly kHalfPlanes pointers, as a shorter list would leave null ones for the loop to write
  // through.
  dis::CheckerPlane* planes[kHalfPlanes] = {&v.ix,  &v.iy,  &v.it,  &v.ixx, &v.ixy, &v.iyy, &v.ixt,
                                            &v.iyt, &v.u0,  &v.v0,  &v.u,   &v.v,   &v.du,  &v.dv,
                                            &v.a11, &v.a12, &v.a22, &v.b1,  &v.b2,  &v.wh,  &v.wv};
  for (int32_t i = 0; i < kHalfPlanes; ++i) {
    planes[i]->half[dis::kRed] = floatHalf(halves[i][dis::kRed]);
    planes[i]->half[dis::kBlack] = floatHalf(halves[i][dis::kBlack]);
  }
  for (int32_t c = dis::kRed; c <= dis::kBlack; ++c) {
    // A null mask pointer is what makes the row routines take their unmasked form.
    v.mask[c] =
        useMask ? dis::MaskHalf{maskHalves[c].data, maskHalves[c].step} : dis::MaskHalf{nullptr, 0};
  }
  return v;
}

int32_t druDisVariationalRefinement::calc(const nerkMat& I0, const nerkMat& I1, const nerkMat& Ux,
                                          const nerkMat& Uy) {
  // Steps must be multiples of the float size because they are divided down to float units below;
  // a remainder would shift every row after the first.
  const bool typesOk = I0.type == kU8 && I1.type == kU8 && Ux.type == kF32 && Uy.type == kF32 &&
                       Ux.step % static_cast<int32_t>(sizeof(float)) == 0 &&
                       Uy.step % static_cast<int32_t>(sizeof(float)) == 0;
  const bool sizesOk = sameSize(I0, I1) && sameSize(I0, Ux) && sameSize(I0, Uy);
  const bool maskOk = !useMask || (mask.type == kU8 && !mask.empty() && sameSize(I0, mask));
  if (I0.empty() || I1.empty() || Ux.empty() || Uy.empty() || !typesOk || !sizesOk || !maskOk ||
      I0.cols > kDruMaxDim || I0.rows > kDruMaxDim) {
    DRU_LOG_RET(kDruInvalid);
    return kDruInvalid;
  }
  // Placed after the checks, so bad input is reported even when no iteration is requested, and
  // before any matrix is created.
  if (outerIterations < 1) return kDruOk;
  const int32_t w = I0.cols, h = I0.rows;
  if (!ensureMatrices(w, h)) {
    DRU_LOG_RET(kDruNoMemory);
    return kDruNoMemory;
  }

  const dis::RefineViews v = views(w, h);
  // One step serves all four scratch planes, which are created with the same size and type.
  const int32_t scratchStep = scratch[0].step / static_cast<int32_t>(sizeof(float));
  const dis::PrepareScratch s{scratch[0].ptr<float>(0),
                              scratch[1].ptr<float>(0),
                              scratch[2].ptr<float>(0),
                              scratch[3].ptr<float>(0),
                              scratchStep,
                              scratchRow.ptr<float>(0)};
  const int32_t uxStep = Ux.step / static_cast<int32_t>(sizeof(float));
  const int32_t uyStep = Uy.step / static_cast<int32_t>(sizeof(float));
  dis::refinePrepare(v, s, {I0.data, I0.step}, {I1.data, I1.step}, {Ux.ptr<float>(0), uxStep},
                     {Uy.ptr<float>(0), uyStep},
                     {useMask ? mask.data : nullptr, useMask ? mask.step : 0});
  const dis::RefineParams p{outerIterations, innerIterations, omega, alpha,
                            delta,           gamma,           zeta,  epsilon};
  dis::refineSolve(v, p);
  // The const references protect only the headers; the flow pixels behind them are overwritten
  // here.
  dis::checkerMerge(v.u, v.g, Ux.ptr<float>(0), uxStep);
  dis::checkerMerge(v.v, v.g, Uy.ptr<float>(0), uyStep);
  return kDruOk;
}
