// Reference row routines of the variational refinement, written for the auto-vectoriser: one
// branch-free loop per routine over restrict-qualified rows, the masked form a separate
// instantiation. Built with -fno-math-errno: every square root has an argument of at least
// epsilon^2 > 0, and without it the compiler keeps sqrt scalar for errno.
#include "dis_refinement_rows.h"

#include <cmath>

namespace dis {
namespace {

// Masked lanes keep the old value; the store itself is unconditional so the loop stays
// branch-free for the vectoriser.
template <bool kMasked>
inline float pick(const uint8_t* __restrict mask, int32_t j, float old, float v) {
  // Without kMasked the condition stops before mask[j], so a null mask is never read.
  return kMasked && mask[j] == 0 ? old : v;
}

template <bool kMasked>
void dataTerm(const float* __restrict ix, const float* __restrict iy, const float* __restrict it,
              const float* __restrict ixx, const float* __restrict ixy, const float* __restrict iyy,
              const float* __restrict ixt, const float* __restrict iyt, const float* __restrict du,
              const float* __restrict dv, float* __restrict a11, float* __restrict a12,
              float* __restrict a22, float* __restrict b1, float* __restrict b2,
              const uint8_t* __restrict mask, int32_t n, float zeta2, float eps2, float hd,
              float hg) {
  for (int32_t j = 0; j < n; ++j) {
    const float gx = ix[j], gy = iy[j], gt = it[j];
    const float gxx = ixx[j], gxy = ixy[j], gyy = iyy[j], gxt = ixt[j], gyt = iyt[j];
    const float u = du[j], v = dv[j];
    // zeta2 keeps the normaliser above zero on flat pixels: with zeta = 0.1 and no gradient, nI is
    // 0.01.
    const float nI = zeta2 + gx * gx + gy * gy;
    // Brightness residual, linearised around the current flow and evaluated at the increment (u,
    // v).
    const float rI = gt + gx * u + gy * v;
    // Large residuals lose influence. With hd = 2.5, eps2 = 1e-6, gx = 3 and gy = 4, a zero
    // residual gives a weight of about 100, a residual of 5 about 0.1. The last division by nI
    // normalises the products below, which use wI without dividing again.
    const float wI = hd / std::sqrt(eps2 + rI * rI / nI) / nI;
    const float nx = zeta2 + gxx * gxx + gxy * gxy;
    const float ny = zeta2 + gxy * gxy + gyy * gyy;
    const float rx = gxt + gxx * u + gxy * v;
    const float ry = gyt + gxy * u + gyy * v;
    // Both gradient residuals share one weight, but each has its own normaliser, so the divisions
    // by nx and ny stay in the sums below.
    const float wG = hg / std::sqrt(eps2 + rx * rx / nx + ry * ry / ny);
    // The zeta2 added to both diagonal terms keeps them positive even without any gradient; sor()
    // divides by them.
    const float c11 = zeta2 + gx * gx * wI + (gxx * gxx / nx + gxy * gxy / ny) * wG;
    const float c12 = gx * gy * wI + (gxx * gxy / nx + gxy * gyy / ny) * wG;
    const float c22 = zeta2 + gy * gy * wI + (gxy * gxy / nx + gyy * gyy / ny) * wG;
    // Only the parts free of u and v go to the right-hand side, hence the minus signs. The
    // increment enters these coefficients through the weights alone.
    const float r1 = -(gx * gt * wI) - (gxx * gxt / nx + gxy * gyt / ny) * wG;
    const float r2 = -(gy * gt * wI) - (gxy * gxt / nx + gyy * gyt / ny) * wG;
    // Plain assignment starts the system afresh, so this pass has to precede smoothTerm(), which
    // adds to the same arrays.
    a11[j] = pick<kMasked>(mask, j, a11[j], c11);
    a12[j] = pick<kMasked>(mask, j, a12[j], c12);
    a22[j] = pick<kMasked>(mask, j, a22[j], c22);
    b1[j] = pick<kMasked>(mask, j, b1[j], r1);
    b2[j] = pick<kMasked>(mask, j, b2[j], r2);
  }
}

template <bool kMasked>
void smoothWeight(const float* __restrict u, const float* __restrict v, const float* __restrict ur,
                  const float* __restrict vr, const float* __restrict ud,
                  const float* __restrict vd, float* __restrict wh, float* __restrict wv,
                  const uint8_t* __restrict mask, int32_t n, float eps2, float ha) {
  for (int32_t j = 0; j < n; ++j) {
    const float dU = ur[j] - u[j], dV = vr[j] - v[j];
    const float eU = ud[j] - u[j], eV = vd[j] - v[j];
    // One weight covers both directions and both flow components. With ha = 10 and eps2 = 1e-6,
    // constant flow gives 10000 and a jump of one pixel in u to the right about 10, so smoothing
    // fades across flow edges.
    const float w = ha / std::sqrt(eps2 + dU * dU + dV * dV + eU * eU + eV * eV);
    wh[j] = pick<kMasked>(mask, j, wh[j], w);
    wv[j] = pick<kMasked>(mask, j, wv[j], w);
  }
}

template <bool kMasked>
void smoothTerm(const float* __restrict wl, const float* __restrict wr, const float* __restrict wu,
                const float* __restrict wd, const float* __restrict u0, const float* __restrict u0l,
                const float* __restrict u0r, const float* __restrict u0u,
                const float* __restrict u0d, const float* __restrict v0,
                const float* __restrict v0l, const float* __restrict v0r,
                const float* __restrict v0u, const float* __restrict v0d, float* __restrict a11,
                float* __restrict a22, float* __restrict b1, float* __restrict b2,
                const uint8_t* __restrict mask, int32_t n) {
  for (int32_t j = 0; j < n; ++j) {
    // Each link's weight is stored once, at the pixel on its left or upper end. The left and upper
    // links are therefore read from the neighbours, and both ends of a link see the same value.
    const float l = wl[j], r = wr[j], up = wu[j], dn = wd[j];
    const float sum = l + r + up + dn;
    const float u = u0[j], v = v0[j];
    // Uses the base flow u0, not the increment; the neighbours' increments enter later, in sor().
    const float su = l * (u0l[j] - u) + r * (u0r[j] - u) + up * (u0u[j] - u) + dn * (u0d[j] - u);
    const float sv = l * (v0l[j] - v) + r * (v0r[j] - v) + up * (v0u[j] - v) + dn * (v0d[j] - v);
    // Accumulates, so running it twice on one data term would count the links twice.
    a11[j] = pick<kMasked>(mask, j, a11[j], a11[j] + sum);
    a22[j] = pick<kMasked>(mask, j, a22[j], a22[j] + sum);
    b1[j] = pick<kMasked>(mask, j, b1[j], b1[j] + su);
    b2[j] = pick<kMasked>(mask, j, b2[j], b2[j] + sv);
  }
}

template <bool kMasked>
void sor(float* __restrict du, float* __restrict dv, const float* __restrict dul,
         const float* __restrict dur, const float* __restrict duu, const float* __restrict dud,
         const float* __restrict dvl, const float* __restrict dvr, const float* __restrict dvu,
         const float* __restrict dvd, const float* __restrict wl, const float* __restrict wr,
         const float* __restrict wu, const float* __restrict wd, const float* __restrict a11,
         const float* __restrict a12, const float* __restrict a22, const float* __restrict b1,
         const float* __restrict b2, const uint8_t* __restrict mask, int32_t n, float omega) {
  for (int32_t j = 0; j < n; ++j) {
    const float l = wl[j], r = wr[j], up = wu[j], dn = wd[j];
    const float u0 = du[j], v0 = dv[j];
    // The neighbours belong to the other colour, which this pass only reads. The pixels of a row
    // thus do not depend on each other and can be updated in any order.
    const float s = l * dul[j] + r * dur[j] + up * duu[j] + dn * dud[j] + b1[j] - a12[j] * v0;
    // Moves from the old value towards the solution s / a11 and, for omega above 1, past it: with
    // u0 = 1, s / a11 = 2 and omega = 1.6 the result is 2.6.
    const float u = u0 + omega * (s / a11[j] - u0);
    // Takes the u just computed rather than u0, so the two updates cannot be swapped or merged
    // without changing the result.
    const float t = l * dvl[j] + r * dvr[j] + up * dvu[j] + dn * dvd[j] + b2[j] - a12[j] * u;
    const float v = v0 + omega * (t / a22[j] - v0);
    // Masked pixels keep their increment, yet their neighbours still read it through the links.
    du[j] = pick<kMasked>(mask, j, u0, u);
    dv[j] = pick<kMasked>(mask, j, v0, v);
  }
}

}  // namespace

void ref::refineDataTermRow(const DataTermRow& r, int32_t n, const RefineConstants& k) {
  // The mask is tested once per row, which keeps the branch out of the pixel loop.
  auto run = r.mask != nullptr ? dataTerm<true> : dataTerm<false>;
  run(r.ix, r.iy, r.it, r.ixx, r.ixy, r.iyy, r.ixt, r.iyt, r.du, r.dv, r.a11, r.a12, r.a22, r.b1,
      r.b2, r.mask, n, k.zeta2, k.eps2, k.halfDelta, k.halfGamma);
}

void ref::refineSmoothWeightRow(const SmoothWeightRow& r, int32_t n, const RefineConstants& k) {
  auto run = r.mask != nullptr ? smoothWeight<true> : smoothWeight<false>;
  run(r.u, r.v, r.uRight, r.vRight, r.uDown, r.vDown, r.wh, r.wv, r.mask, n, k.eps2, k.halfAlpha);
}

void ref::refineSmoothTermRow(const SmoothTermRow& r, int32_t n) {
  auto run = r.mask != nullptr ? smoothTerm<true> : smoothTerm<false>;
  // The weights go in as left, right, up, down: a pixel's own wh is its right link and its own wv
  // its lower link.
  run(r.whLeft, r.whOwn, r.wvUp, r.wvOwn, r.u0, r.u0Left, r.u0Right, r.u0Up, r.u0Down, r.v0,
      r.v0Left, r.v0Right, r.v0Up, r.v0Down, r.a11, r.a22, r.b1, r.b2, r.mask, n);
}

void ref::refineSorRow(const SorRow& r, int32_t n, const RefineConstants& k) {
  auto run = r.mask != nullptr ? sor<true> : sor<false>;
  // du and dv are read and overwritten in place, so a later half-sweep over the other colour sees
  // the new values.
  run(r.du, r.dv, r.duLeft, r.duRight, r.duUp, r.duDown, r.dvLeft, r.dvRight, r.dvUp, r.dvDown,
      r.whLeft, r.whOwn, r.wvUp, r.wvOwn, r.a11, r.a12, r.a22, r.b1, r.b2, r.mask, n, k.omega);
}

}  // namespace dis
