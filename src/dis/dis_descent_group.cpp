// Grouped descents of mean-normalised 8 x 8 patches: the plain C++ copy and the run-time choice
// of the copy for this CPU.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dis_cpu_clones.h"
#include "dis_cpu_features.h"
#include "dis_patch_sample.h"
#include "dis_patch_search.h"

namespace dis {
namespace {

// mask ? a : b for a mask of all ones or zeros, as bit operations: a conditional choice between
// floating-point results stays a branch around their computation, which the vectoriser leaves.
inline float pick(int32_t mask, float a, float b) {
  uint32_t ua, ub;
  std::memcpy(&ua, &a, 4);
  std::memcpy(&ub, &b, 4);
  const uint32_t m = static_cast<uint32_t>(mask), r = (ua & m) | (ub & ~m);
  float out;
  std::memcpy(&out, &r, 4);
  return out;
}

// The I0 side of one lane of a group for its matchings.
struct GroupLane {
  PatchView view;  // view.t is set per position
#if defined(__aarch64__)
  Packed8Store rows;  // the vector matching reads the rows
#else
  PatchPairs8 pairs;  // the pixel-pair matching reads only the pairs
#endif
};

}  // namespace

// Every operation of match() and of the step runs on the lanes of the group at once, in the
// same order per lane, so each lane computes what its own descent computes. A lane that has
// stopped keeps its position; lanes from n on copy lane 0 and never run. Between the matchings
// of one step and those of the next lie the dependent vector operations of the step, whose
// latency the matchings of the group share: sixteen lanes run faster than eight, and eight
// than four.
DIS_CPU_CLONES void ref::descendGroup8(DescentGroup* g) {
  constexpr int32_t G = kDescentGroup;
  const int32_t n = g->n, q = g->q;
  const float minX = g->minX, maxX = g->maxX, minY = g->minY, maxY = g->maxY;
  const float invN = 1.0f / 64.0f;
  const int32_t tStride = g->tStride;
  GroupLane lanes[G];
  for (int32_t l = 0; l < n; ++l) {
    PatchView& v = lanes[l].view;
    v = {g->i0[l], g->i0Stride, g->ix[l], g->iy[l], g->gradStride, nullptr, tStride, 8};
#if defined(__aarch64__)
    const Packed8 pk = packed8(v, true, &lanes[l].rows);
    v.i0 = pk.i0;
    v.i0Stride = 8;
    v.ix = pk.ix;
    v.iy = pk.iy;
    v.gradStride = 8;
#else
    packPatchPairs8(v, &lanes[l].pairs);
#endif
  }
  alignas(32) float x[G], y[G], orgX[G], orgY[G], a[G], c2[G], e[G], det[G], prev[G], sumIx[G],
      sumIy[G];
  alignas(32) int32_t live[G];
  for (int32_t l = 0; l < G; ++l) {
    const int32_t v = l < n ? l : 0;
    live[l] = l < n ? -1 : 0;
    x[l] = g->x[v];
    y[l] = g->y[v];
    orgX[l] = g->originX[v];
    orgY[l] = g->originY[v];
    a[l] = g->a[v];
    c2[l] = g->c2[v];
    e[l] = g->e[v];
    det[l] = g->det[v];
    prev[l] = 1e10f;
    sumIx[l] = g->sumIx[v];
    sumIy[l] = g->sumIy[v];
  }
  for (int32_t j = 0;; ++j) {
    // Per lane: the offset of the sampled window in the target (of the whole pixel where one
    // weight is 1), the fixed-point weights and the scales of the sums.
    alignas(32) int32_t ox[G], oy[G], k[G], off[G], whole[G];
    alignas(32) int32_t q0[G], q1[G], q2[G], q3[G];
    alignas(32) float scale[G], scale2[G];
    for (int32_t l = 0; l < G; ++l) {
      const float px = std::min(std::max(x[l] + orgX[l], minX), maxX);
      const float py = std::min(std::max(y[l] + orgY[l], minY), maxY);
      ox[l] = static_cast<int32_t>(px);
      oy[l] = static_cast<int32_t>(py);
      const float fx = px - static_cast<float>(ox[l]), fy = py - static_cast<float>(oy[l]);
      const float w0 = (1.0f - fx) * (1.0f - fy), w1 = fx * (1.0f - fy);
      const float w2 = (1.0f - fx) * fy, w3 = fx * fy;
      // The first weight that is 1: that sample alone is the interpolation.
      int32_t first = isWholeWeight(w3) ? 3 : -1;
      first = isWholeWeight(w2) ? 2 : first;
      first = isWholeWeight(w1) ? 1 : first;
      first = isWholeWeight(w0) ? 0 : first;
      k[l] = first;
      // fixedWeights, lane by lane.
      const int32_t v0 = fixedWeightOf(w0), v1 = fixedWeightOf(w1), v2 = fixedWeightOf(w2);
      q3[l] = std::min(lastFixedWeight(v0, v1, v2), 32767);
      q0[l] = std::min(v0, 32767);
      q1[l] = std::min(v1, 32767);
      q2[l] = std::min(v2, 32767);
    }
    for (int32_t l = 0; l < G; ++l) {
      const int32_t wm = k[l] >= 0 ? -1 : 0;
      whole[l] = wm;
      off[l] = oy[l] * tStride + ox[l] + (wm & ((k[l] & 1) + (k[l] >> 1) * tStride));
      scale[l] = pick(wm, 1.0f, 0.0078125f);
      scale2[l] = pick(wm, 1.0f, 0.000061035156f);
    }
    alignas(32) int32_t sr[G] = {}, srx[G] = {}, sry[G] = {};
    alignas(32) float sr2[G] = {};
    for (int32_t l = 0; l < G; ++l) {
      if (live[l] == 0) continue;
      const uint8_t* t = g->t + off[l];
      PatchSumsI sums;
      if (whole[l] != 0) {
        PatchView view = lanes[l].view;
        view.t = t;
        dis::patchSumsWhole(view, true, &sums);
      } else {
#if defined(__aarch64__)
        PatchView view = lanes[l].view;
        view.t = t;
        const int16_t qw[4] = {static_cast<int16_t>(q0[l]), static_cast<int16_t>(q1[l]),
                               static_cast<int16_t>(q2[l]), static_cast<int16_t>(q3[l])};
        dis::patchSumsFixed(view, qw, true, &sums);
#else
        const uint16_t qw[4] = {static_cast<uint16_t>(q0[l]), static_cast<uint16_t>(q1[l]),
                                static_cast<uint16_t>(q2[l]), static_cast<uint16_t>(q3[l])};
        patchSumsFixedPairs8(lanes[l].pairs, t, tStride, qw, &sums);
#endif
      }
      // |sum r|, |sum r Ix| and |sum r Iy| stay below 2^31.
      sr[l] = static_cast<int32_t>(sums.sr);
      srx[l] = static_cast<int32_t>(sums.srx);
      sry[l] = static_cast<int32_t>(sums.sry);
      sr2[l] = static_cast<float>(sums.sr2);
    }
    int32_t any = 0;
    const int32_t more = j + 1 < q ? -1 : 0;
    for (int32_t l = 0; l < G; ++l) {
      const float r = static_cast<float>(sr[l]) * scale[l];
      const float rr = r * r, rx = r * sumIx[l], ry = r * sumIy[l];
      const float cost = sr2[l] * scale2[l] - rr * invN;
      const float bx = static_cast<float>(srx[l]) * scale[l] - rx * invN;
      const float by = static_cast<float>(sry[l]) * scale[l] - ry * invN;
      const float nextX = x[l] - (c2[l] * bx - e[l] * by) / det[l];
      const float nextY = y[l] - (a[l] * by - e[l] * bx) / det[l];
      x[l] = pick(live[l], nextX, x[l]);
      y[l] = pick(live[l], nextY, y[l]);
      live[l] &= (cost < prev[l] ? -1 : 0) & more;
      prev[l] = cost;
    }
    for (int32_t l = 0; l < G; ++l) any |= live[l];
    if (any == 0) break;
  }
  for (int32_t l = 0; l < n; ++l) {
    g->x[l] = x[l];
    g->y[l] = y[l];
  }
}

#if defined(__x86_64__)
void descendGroup8(DescentGroup* g) {
  static const bool kAvx2 = cpuHasAvx2();
  if (kAvx2) {
    avx2::descendGroup8(g);
  } else {
    ref::descendGroup8(g);
  }
}
#endif

}  // namespace dis
