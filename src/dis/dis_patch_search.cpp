// Patch inverse search: reference matching routines, candidate selection and descent.
#include "dis_patch_search.h"

#include <algorithm>
#include <cmath>

#include "dis_optical_flow.h"

namespace dis {
namespace {

inline float reduceLanes(const float l[8]) {
  return ((l[0] + l[4]) + (l[1] + l[5])) + ((l[2] + l[6]) + (l[3] + l[7]));
}

// The saturating doubling high multiply (pixel * 128) * q * 2 >> 16 for a pixel of 8 bits and
// 0 <= q <= 32767, written as the unsigned 16-bit high multiply it equals.
inline uint16_t highMul(uint8_t pixel, uint32_t q) {
  return static_cast<uint16_t>((static_cast<uint32_t>(static_cast<uint16_t>(pixel << 8)) * q) >>
                               16);
}

template <bool kGradients>
void floatSums(const PatchView& p, const float w[4], PatchSumsF* out) {
  float lr[8] = {}, lr2[8] = {}, lx[8] = {}, ly[8] = {};
  for (int32_t k = 0; k < p.ps; ++k) {
    const uint8_t* t0 = p.t + static_cast<intptr_t>(k) * p.tStride;
    const uint8_t* t1 = t0 + p.tStride;
    const uint8_t* i0 = p.i0 + static_cast<intptr_t>(k) * p.i0Stride;
    const int16_t* gx = p.ix + static_cast<intptr_t>(k) * p.gradStride;
    const int16_t* gy = p.iy + static_cast<intptr_t>(k) * p.gradStride;
    for (int32_t i = 0; i < p.ps; ++i) {
      const int32_t l = i & 7;
      const float v = ((w[0] * static_cast<float>(t0[i]) + w[1] * static_cast<float>(t0[i + 1])) +
                       w[2] * static_cast<float>(t1[i])) +
                      w[3] * static_cast<float>(t1[i + 1]);
      const float r = v - static_cast<float>(i0[i]);
      lr[l] += r;
      lr2[l] += r * r;
      if (kGradients) {
        lx[l] += r * static_cast<float>(gx[i]);
        ly[l] += r * static_cast<float>(gy[i]);
      }
    }
  }
  out->sr = reduceLanes(lr);
  out->sr2 = reduceLanes(lr2);
  out->srx = kGradients ? reduceLanes(lx) : 0.0f;
  out->sry = kGradients ? reduceLanes(ly) : 0.0f;
}

// Integer sums over the patch rows of any size; rowResidual(k, r) fills r[0 .. ps) for row k.
template <bool kGradients, typename RowResidual>
void integerSums(const PatchView& p, RowResidual rowResidual, PatchSumsI* out) {
  const int32_t ps = p.ps;
  int64_t sr = 0, sr2 = 0, srx = 0, sry = 0;
  int32_t r[kDisMaxPatchSize];
  for (int32_t k = 0; k < ps; ++k) {
    rowResidual(k, r);
    const int16_t* gx = p.ix + static_cast<intptr_t>(k) * p.gradStride;
    const int16_t* gy = p.iy + static_cast<intptr_t>(k) * p.gradStride;
    int32_t rowR = 0, rowX = 0, rowY = 0;
    int64_t rowR2 = 0;
    for (int32_t i = 0; i < ps; ++i) {
      rowR += r[i];
      rowR2 += r[i] * r[i];
      if (kGradients) {
        rowX += r[i] * gx[i];
        rowY += r[i] * gy[i];
      }
    }
    sr += rowR;
    sr2 += rowR2;
    srx += rowX;
    sry += rowY;
  }
  *out = {sr, sr2, srx, sry};
}

// Integer sums of an 8 x 8 patch from its 16-bit residuals r (row k at r + 8k). Every sum is
// kept per pixel column (lane) and the lanes are added at the end, so the column loops map onto
// 8-lane vectors. Exactness: |r| <= 32641 and |Ix|, |Iy| <= 1020, so a lane of r * Ix over 8
// rows stays below 2^28, and r * r (below 2^30) is non-negative and accumulates in 64 bits.
template <bool kGradients>
void integerSums8(const PatchView& p, const int16_t* r, PatchSumsI* out) {
  int32_t lr[8] = {}, lx[8] = {}, ly[8] = {};
  uint64_t lr2[8] = {};
  for (int32_t k = 0; k < 8; ++k) {
    const int16_t* rk = r + 8 * k;
    const int16_t* gx = p.ix + static_cast<intptr_t>(k) * p.gradStride;
    const int16_t* gy = p.iy + static_cast<intptr_t>(k) * p.gradStride;
    // Kept as a loop (not unrolled) so the loop vectoriser makes whole-row operations of it.
#pragma GCC unroll 1
    for (int32_t i = 0; i < 8; ++i) {
      lr[i] += rk[i];
      lr2[i] += static_cast<uint32_t>(rk[i] * rk[i]);
      if (kGradients) {
        lx[i] += rk[i] * gx[i];
        ly[i] += rk[i] * gy[i];
      }
    }
  }
  int64_t sr = 0, sr2 = 0, srx = 0, sry = 0;
  for (int32_t i = 0; i < 8; ++i) {
    sr += lr[i];
    sr2 += static_cast<int64_t>(lr2[i]);
    srx += lx[i];
    sry += ly[i];
  }
  *out = {sr, sr2, srx, sry};
}

// The residuals of an 8 x 8 patch into r[64] (row k at r + 8k), all rows before any sum: the
// sums then read whole rows that are already stored.
template <typename ResidualAt>
void residuals8(ResidualAt residualAt, int16_t* r) {
  for (int32_t k = 0; k < 8; ++k) {
#pragma GCC unroll 1
    for (int32_t i = 0; i < 8; ++i) r[8 * k + i] = residualAt(k, i);
  }
}

template <typename ResidualAt>
void integerSumsAnySize(const PatchView& p, ResidualAt residualAt, bool gradients,
                        PatchSumsI* out) {
  if (p.ps == 8) {
    int16_t r[64];
    residuals8(residualAt, r);
    if (gradients) {
      integerSums8<true>(p, r, out);
    } else {
      integerSums8<false>(p, r, out);
    }
    return;
  }
  auto rowResidual = [&](int32_t k, int32_t* r) {
    for (int32_t i = 0; i < p.ps; ++i) r[i] = residualAt(k, i);
  };
  if (gradients) {
    integerSums<true>(p, rowResidual, out);
  } else {
    integerSums<false>(p, rowResidual, out);
  }
}

}  // namespace

void patchSumsFloat_ref(const PatchView& p, const float w[4], bool gradients, PatchSumsF* out) {
  if (gradients) {
    floatSums<true>(p, w, out);
  } else {
    floatSums<false>(p, w, out);
  }
}

void patchSumsFixed_ref(const PatchView& p, const int16_t q[4], bool gradients, PatchSumsI* out) {
  const uint32_t q0 = static_cast<uint16_t>(q[0]), q1 = static_cast<uint16_t>(q[1]);
  const uint32_t q2 = static_cast<uint16_t>(q[2]), q3 = static_cast<uint16_t>(q[3]);
  // (pixel * 128 * q) >> 15 == (pixel * 256 * q) >> 16: a 16-bit high multiply per term.
  auto residualAt = [&](int32_t k, int32_t i) {
    const uint8_t* t0 = p.t + static_cast<intptr_t>(k) * p.tStride;
    const uint8_t* t1 = t0 + p.tStride;
    const uint8_t* i0 = p.i0 + static_cast<intptr_t>(k) * p.i0Stride;
    const uint16_t v = static_cast<uint16_t>(highMul(t0[i], q0) + highMul(t0[i + 1], q1) +
                                             highMul(t1[i], q2) + highMul(t1[i + 1], q3));
    return static_cast<int16_t>(v - static_cast<uint16_t>(i0[i] << 7));
  };
  integerSumsAnySize(p, residualAt, gradients, out);
}

void patchSumsWhole_ref(const PatchView& p, bool gradients, PatchSumsI* out) {
  auto residualAt = [&](int32_t k, int32_t i) {
    const uint8_t* t = p.t + static_cast<intptr_t>(k) * p.tStride;
    const uint8_t* i0 = p.i0 + static_cast<intptr_t>(k) * p.i0Stride;
    return static_cast<int16_t>(static_cast<int32_t>(t[i]) - i0[i]);
  };
  integerSumsAnySize(p, residualAt, gradients, out);
}

void fixedWeights(const float w[4], int16_t q[4]) {
  int32_t v[4];
  for (int32_t j = 0; j < 3; ++j) {
    v[j] = static_cast<int32_t>(static_cast<double>(w[j] * 32768.0f) + 0.5);
  }
  v[3] = std::max(32768 - v[0] - v[1] - v[2], 0);
  for (int32_t j = 0; j < 4; ++j) q[j] = static_cast<int16_t>(std::min(v[j], 32767));
}

PatchSite PatchInverseSearchBody::site(int32_t b, int32_t u) const {
  const int32_t ps = flow->patchSize, s = flow->patchStride, border = flow->borderWidth;
  const int32_t ox0 = u * s, oy0 = b * s;
  PatchSite st;
  st.view.i0 = i0->data[0] + static_cast<intptr_t>(oy0) * i0->stride[0] + ox0;
  st.view.i0Stride = i0->stride[0];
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
    if (std::fabs(w[j] - 1.0f) < 1e-6f) {
      whole = j;
      break;
    }
  }
  if (whole >= 0) {
    view.t += (whole & 1) + (whole >> 1) * view.tStride;
    patchSumsWhole(view, gradients, &sums);
  } else {
    int16_t q[4];
    fixedWeights(w, q);
    patchSumsFixed(view, q, gradients, &sums);
    scale = 0.0078125f;
    scale2 = 0.000061035156f;
  }
  const float sr = static_cast<float>(sums.sr) * scale;
  const float srr = sr * sr, srx = sr * st.sumIx, sry = sr * st.sumIy;
  PatchMatch m;
  if (st.invN != 0.0f) {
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

PatchMatch PatchInverseSearchBody::evaluate(int32_t b, int32_t u, float x, float y,
                                            bool gradients) const {
  return match(site(b, u), x, y, gradients);
}

void PatchInverseSearchBody::descend(int32_t b, int32_t u, int32_t q) const {
  const PatchSite st = site(b, u);
  const int32_t idx = st.idx;
  const float a = static_cast<float>(patchSums[0][idx]);
  const float c2 = static_cast<float>(patchSums[1][idx]);
  const float e = static_cast<float>(patchSums[2][idx]);
  float det = a * c2 - e * e;
  if (std::fabs(det) < 0.001f) det = 0.001f;
  const float sx0 = patchFlowX[idx], sy0 = patchFlowY[idx];
  float x = sx0, y = sy0, prev = 1e10f;
  for (int32_t j = 0;; ++j) {
    const PatchMatch m = match(st, x, y, true);
    x -= (c2 * m.bx - e * m.by) / det;
    y -= (a * m.by - e * m.bx) / det;
    if (m.cost >= prev || j + 1 >= q) break;
    prev = m.cost;
  }
  const float dx = x - sx0, dy = y - sy0;
  const float ps = static_cast<float>(flow->patchSize);
  if (dx * dx + dy * dy <= ps * ps) {
    patchFlowX[idx] = x;
    patchFlowY[idx] = y;
  }
}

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
        if (initial) tryCandidate(at(initialUx, cx, cy), at(initialUy, cx, cy));
        if (spatial) {
          if (forward ? u > 0 : u < nx - 1) {
            tryCandidate(patchFlowX[idx - d], patchFlowY[idx - d]);
          }
          if (forward ? b > rb : b < re - 1) {
            tryCandidate(patchFlowX[idx - d * nx], patchFlowY[idx - d * nx]);
          }
        }
        if (q > 0) descend(b, u, q);
      }
    }
  }
}

int32_t PatchInverseSearchBody::operator()(int32_t firstStripe, int32_t endStripe) const {
  for (int32_t stripe = firstStripe; stripe < endStripe; ++stripe) runStripe(stripe);
  return 0;
}

}  // namespace dis
