// Matching of one patch at any position: its site in the level and the cost and right-hand side
// at a displacement.
#include <algorithm>
#include <cstdint>

#include "dis_cpu_clones.h"
#include "dis_optical_flow.h"
#include "dis_patch_sample.h"
#include "dis_patch_search.h"

namespace dis {

// Sets up one patch against the padded target and measures how well it fits at a displacement.
// site gathers what stays fixed for the patch, and match turns a displacement into a clamped
// sample position, picks one of three residual sums and reduces it to a cost and a Gauss-Newton
// right-hand side. A descent calls site once and match at each iteration, while evaluate does both
// for a single candidate.
PatchSite PatchInverseSearchBody::site(int32_t b, int32_t u) const {
  const int32_t ps = flow->patchSize, s = flow->patchStride, border = flow->borderWidth;
  const int32_t ox0 = u * s, oy0 = b * s;
  PatchSite st;
  st.view.i0 = i0->data[0] + static_cast<intptr_t>(oy0) * i0->stride[0] + ox0;
  st.view.i0Stride = i0->stride[0];
  // Rows of iy are stepped with this pitch too, so both gradient planes need the same stride.
  st.view.gradStride = i0x->stride[0] / 2;
  st.view.ix = reinterpret_cast<const int16_t*>(i0x->data[0]) +
               static_cast<intptr_t>(oy0) * st.view.gradStride + ox0;
  st.view.iy = reinterpret_cast<const int16_t*>(i0y->data[0]) +
               static_cast<intptr_t>(oy0) * (i0y->stride[0] / 2) + ox0;
  st.view.tStride = tFull->stride[0];
  st.view.t = nullptr;
  st.view.ps = ps;
  st.tBase = tFull->data[0];
  st.originX = static_cast<float>(ox0 + border);
  st.originY = static_cast<float>(oy0 + border);
  // At the lower bound the patch's last column lies on the first image column, at the upper bound
  // its first column on the last one: a clamped patch still overlaps the level by one pixel.
  st.minX = static_cast<float>(border - ps + 1);
  st.maxX = static_cast<float>(border + flow->levelWidth - 1);
  st.minY = st.minX;
  st.maxY = static_cast<float>(border + flow->levelHeight - 1);
  st.idx = b * flow->patchesX + u;
  st.sumIx = static_cast<float>(patchSums[3][st.idx]);
  st.sumIy = static_cast<float>(patchSums[4][st.idx]);
  const int32_t n = ps * ps;
  st.n = static_cast<float>(n);
  // Dividing by a power of two and multiplying by its reciprocal round the same exact value.
  st.invN = (n & (n - 1)) == 0 ? 1.0f / st.n : 0.0f;
  return st;
}

PatchMatch PatchInverseSearchBody::match(const PatchSite& st, float x, float y,
                                         bool gradients) const {
  const float px = std::min(std::max(x + st.originX, st.minX), st.maxX);
  const float py = std::min(std::max(y + st.originY, st.minY), st.maxY);
  // px, py >= 1 (the border is at least the patch size): truncation is the floor.
  const int32_t ox = static_cast<int32_t>(px), oy = static_cast<int32_t>(py);
  const float fx = px - static_cast<float>(ox), fy = py - static_cast<float>(oy);
  const float w[4] = {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy};

  PatchView view = st.view;
  view.t = st.tBase + static_cast<intptr_t>(oy) * view.tStride + ox;

  if (!flow->useMeanNormalization) {
    PatchSumsF f;
    patchSumsFloat(view, w, gradients, &f);
    return {f.sr2, f.srx, f.sry};
  }

  PatchSumsI sums;
  float scale = 1.0f, scale2 = 1.0f;
  int32_t whole = -1;
  for (int32_t j = 0; j < 4; ++j) {
    // Fixed weights stop at 32767, so a whole position would come out slightly low: pixel 255
    // gives 32639 instead of 32640.
    if (isWholeWeight(w[j])) {
      whole = j;
      break;
    }
  }
  if (whole >= 0) {
    // Bit 0 of the index is the column and bit 1 the row: whole = 2 moves t down one row.
    view.t += (whole & 1) + (whole >> 1) * view.tStride;
    patchSumsWhole(view, gradients, &sums);
  } else {
    int16_t q[4];
    fixedWeights(w, q);
    patchSumsFixed(view, q, gradients, &sums);
    // Fixed-point residuals are in 1/128 pixel: linear sums scale by 1/128, squares by 1/16384.
    scale = 0.0078125f;
    scale2 = 0.000061035156f;
  }
  const float sr = static_cast<float>(sums.sr) * scale;
  const float srr = sr * sr, srx = sr * st.sumIx, sry = sr * st.sumIy;
  PatchMatch m;
  if (st.invN != 0.0f) {
    // Equals the sum of (r - mean)^2, so a constant brightness offset costs nothing: r = 3 at 64
    // pixels gives 576 - 192^2 / 64 = 0.
    m.cost = static_cast<float>(sums.sr2) * scale2 - srr * st.invN;
    m.bx = static_cast<float>(sums.srx) * scale - srx * st.invN;
    m.by = static_cast<float>(sums.sry) * scale - sry * st.invN;
  } else {
    m.cost = static_cast<float>(sums.sr2) * scale2 - srr / st.n;
    m.bx = static_cast<float>(sums.srx) * scale - srx / st.n;
    m.by = static_cast<float>(sums.sry) * scale - sry / st.n;
  }
  return m;
}

// Without gradients only the cost is meaningful, as bx and by may still hold the mean correction.
DIS_CPU_CLONES PatchMatch PatchInverseSearchBody::evaluate(int32_t b, int32_t u, float x, float y,
                                                           bool gradients) const {
  return match(site(b, u), x, y, gradients);
}
}  // namespace dis
