// Patch inverse search of one level, stripe by stripe: candidate selection and the descents.
#include "dis_patch_search.h"

#include <algorithm>
#include <cmath>

#include "dis_cpu_clones.h"
#include "dis_optical_flow.h"
#include "dis_patch_sample.h"

namespace dis {
namespace {

// One patch's descent outside a group: its matching set-up, its 8 x 8 rows copied
// contiguously (every iteration reads the same I0 rows), the structure tensor and the current
// position.
struct Descent {
  PatchSite st;
  Packed8Store rows;
  float a, c2, e, det;
  float sx0, sy0, x, y, prev;
  bool live;
};

}  // namespace

DIS_CPU_CLONES void PatchInverseSearchBody::descend(int32_t b, int32_t u, int32_t n,
                                                    int32_t q) const {
  // A single descent (the next patch's candidates wait for it) gains nothing from the lanes.
  if (n > 1 && flow->useMeanNormalization && flow->patchSize == 8) {
    DescentGroup g;
    g.n = n;
    g.q = q;
    for (int32_t l = 0; l < n; ++l) {
      const PatchSite st = site(b, u + l);
      if (l == 0) {
        g.t = st.tBase;
        g.tStride = st.view.tStride;
        g.minX = st.minX;
        g.maxX = st.maxX;
        g.minY = st.minY;
        g.maxY = st.maxY;
        g.i0Stride = st.view.i0Stride;
        g.gradStride = st.view.gradStride;
      }
      g.i0[l] = st.view.i0;
      g.ix[l] = st.view.ix;
      g.iy[l] = st.view.iy;
      g.originX[l] = st.originX;
      g.originY[l] = st.originY;
      g.a[l] = static_cast<float>(patchSums[0][st.idx]);
      g.c2[l] = static_cast<float>(patchSums[1][st.idx]);
      g.e[l] = static_cast<float>(patchSums[2][st.idx]);
      const float det = g.a[l] * g.c2[l] - g.e[l] * g.e[l];
      g.det[l] = std::fabs(det) < 0.001f ? 0.001f : det;
      g.sumIx[l] = st.sumIx;
      g.sumIy[l] = st.sumIy;
      g.x[l] = patchFlowX[st.idx];
      g.y[l] = patchFlowY[st.idx];
    }
    descendGroup8(&g);
    acceptDescents(u, b, n, g.x, g.y);
    return;
  }
  Descent d[kDescentGroup];
  for (int32_t l = 0; l < kDescentGroup; ++l) {
    Descent& s = d[l];
    s.live = l < n;
    if (!s.live) continue;
    s.st = site(b, u + l);
    PatchView& v = s.st.view;
    if (v.ps == 8) {
      const Packed8 pk = packed8(v, true, &s.rows);
      v.i0 = pk.i0;
      v.i0Stride = 8;
      v.ix = pk.ix;
      v.iy = pk.iy;
      v.gradStride = 8;
    }
    const int32_t idx = s.st.idx;
    s.a = static_cast<float>(patchSums[0][idx]);
    s.c2 = static_cast<float>(patchSums[1][idx]);
    s.e = static_cast<float>(patchSums[2][idx]);
    s.det = s.a * s.c2 - s.e * s.e;
    if (std::fabs(s.det) < 0.001f) s.det = 0.001f;
    s.sx0 = patchFlowX[idx];
    s.sy0 = patchFlowY[idx];
    s.x = s.sx0;
    s.y = s.sy0;
    s.prev = 1e10f;
  }
  // The descents of the group advance one iteration each in turn: each is a chain of
  // dependent steps, and the chains of neighbours overlap in the processor.
  for (int32_t j = 0;; ++j) {
    bool any = false;
    for (int32_t l = 0; l < kDescentGroup; ++l) {
      Descent& s = d[l];
      if (!s.live) continue;
      const PatchMatch m = match(s.st, s.x, s.y, true);
      s.x -= (s.c2 * m.bx - s.e * m.by) / s.det;
      s.y -= (s.a * m.by - s.e * m.bx) / s.det;
      s.live = m.cost < s.prev && j + 1 < q;
      s.prev = m.cost;
      any = any || s.live;
    }
    if (!any) break;
  }
  float x[kDescentGroup], y[kDescentGroup];
  for (int32_t l = 0; l < n; ++l) {
    x[l] = d[l].x;
    y[l] = d[l].y;
  }
  acceptDescents(u, b, n, x, y);
}

void PatchInverseSearchBody::acceptDescents(int32_t u, int32_t b, int32_t n, const float* x,
                                            const float* y) const {
  const float ps = static_cast<float>(flow->patchSize);
  for (int32_t l = 0; l < n; ++l) {
    const int32_t idx = b * flow->patchesX + u + l;
    const float dx = x[l] - patchFlowX[idx], dy = y[l] - patchFlowY[idx];
    if (dx * dx + dy * dy <= ps * ps) {
      patchFlowX[idx] = x[l];
      patchFlowY[idx] = y[l];
    }
  }
}

namespace {
constexpr float kMaxCandidate = 32768.0f;
}  // namespace

void PatchInverseSearchBody::runStripe(int32_t stripe) const {
  const int32_t rb = std::min(ny, stripe * stripeHeight);
  const int32_t re = std::min(ny, (stripe + 1) * stripeHeight);
  if (rb >= re) return;
  const int32_t nx = flow->patchesX, s = flow->patchStride, half = flow->patchSize / 2;
  const bool spatial = flow->useSpatialPropagation;
  const bool initial = initialUx != nullptr && initialUx->data[0] != nullptr &&
                       initialUy != nullptr && initialUy->data[0] != nullptr;
  const int32_t q = flow->gradientDescentIterations / passes;
  auto at = [](const druImage* img, int32_t x, int32_t y) {
    return reinterpret_cast<const float*>(img->data[0] +
                                          static_cast<intptr_t>(y) * img->stride[0])[x];
  };

  for (int32_t pass = 0; pass < passes; ++pass) {
    const bool forward = (pass & 1) == 0;
    const int32_t d = forward ? 1 : -1;
    for (int32_t bi = 0; bi < re - rb; ++bi) {
      const int32_t b = forward ? rb + bi : re - 1 - bi;
      for (int32_t ui = 0; ui < nx; ++ui) {
        const int32_t u = forward ? ui : nx - 1 - ui;
        const int32_t idx = b * nx + u;
        const int32_t cx = u * s + half, cy = b * s + half;
        if (pass == 0) {
          patchFlowX[idx] = at(ux, cx, cy);
          patchFlowY[idx] = at(uy, cx, cy);
        }
        float cost = 1e10f;
        if (initial || spatial) cost = evaluate(b, u, patchFlowX[idx], patchFlowY[idx], false).cost;
        auto tryCandidate = [&](float cxv, float cyv) {
          const float c = evaluate(b, u, cxv, cyv, false).cost;
          if (c < cost) {
            patchFlowX[idx] = cxv;
            patchFlowY[idx] = cyv;
            cost = c;
          }
        };
        if (initial) {
          // The caller's initial flow is outside input: a displacement that is not finite or
          // lies beyond any level (sides are at most 32760) is no candidate; taken, it would
          // turn the sample positions and the dense sums into NaN.
          const float iu = at(initialUx, cx, cy), iv = at(initialUy, cx, cy);
          if (std::fabs(iu) <= kMaxCandidate && std::fabs(iv) <= kMaxCandidate) {
            tryCandidate(iu, iv);
          }
        }
        if (spatial) {
          if (forward ? u > 0 : u < nx - 1) {
            tryCandidate(patchFlowX[idx - d], patchFlowY[idx - d]);
          }
          if (forward ? b > rb : b < re - 1) {
            tryCandidate(patchFlowX[idx - d * nx], patchFlowY[idx - d * nx]);
          }
          // The next patch's candidates read this one's result.
          if (q > 0) descend(b, u, 1, q);
        }
      }
      // Without propagation a patch reads and writes only its own flow, so the descents of the
      // row can run after its candidates, several at a time.
      if (!spatial && q > 0) {
        for (int32_t u = 0; u < nx; u += kDescentGroup) {
          descend(b, u, std::min(kDescentGroup, nx - u), q);
        }
      }
    }
  }
}

int32_t PatchInverseSearchBody::operator()(int32_t firstStripe, int32_t endStripe) const {
  for (int32_t stripe = firstStripe; stripe < endStripe; ++stripe) runStripe(stripe);
  return 0;
}

}  // namespace dis
