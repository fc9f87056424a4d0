// NEON row routines of the variational refinement: four pixels of a half row per step with
// separate multiplies and adds (no fused multiply-add) and IEEE division and square root, so
// every lane rounds as the reference does; the last n % 4 pixels go through the reference.
#include <arm_neon.h>

#include "dis_refinement_rows.h"

namespace dis {
namespace {

// Lanes whose mask byte is 0 (all ones there); no lane when the mask is absent.
inline uint32x4_t keepLanes(const uint8_t* mask, int32_t j) {
  if (mask == nullptr) return vdupq_n_u32(0);
  uint32_t bytes;
  __builtin_memcpy(&bytes, mask + j, sizeof bytes);
  const uint16x4_t m16 = vget_low_u16(vmovl_u8(vcreate_u8(bytes)));
  return vceqq_u32(vmovl_u16(m16), vdupq_n_u32(0));
}

// Puts the old value back where keep is all ones. All four floats are rewritten either way, so no
// other thread may write these cells meanwhile.
inline void store(float* p, uint32x4_t keep, float32x4_t v) {
  vst1q_f32(p, vbslq_f32(keep, vld1q_f32(p), v));
}

// Advances an optional row pointer; null stays null, so the tail still tells the reference that
// the mask is absent.
template <typename T>
inline const T* at(const T* p, int32_t j) {
  return p == nullptr ? nullptr : p + j;
}

}  // namespace

// Builds each pixel's 2x2 system from the current increments du, dv. The results replace the old
// coefficients, so this must run before refineSmoothTermRow, which adds to them.
void neon::refineDataTermRow(const DataTermRow& r, int32_t n, const RefineConstants& k) {
  const float32x4_t zeta2 = vdupq_n_f32(k.zeta2), eps2 = vdupq_n_f32(k.eps2);
  const float32x4_t hd = vdupq_n_f32(k.halfDelta), hg = vdupq_n_f32(k.halfGamma);
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const uint32x4_t keep = keepLanes(r.mask, j);
    const float32x4_t gx = vld1q_f32(r.ix + j), gy = vld1q_f32(r.iy + j);
    const float32x4_t gt = vld1q_f32(r.it + j);
    const float32x4_t gxx = vld1q_f32(r.ixx + j), gxy = vld1q_f32(r.ixy + j);
    const float32x4_t gyy = vld1q_f32(r.iyy + j);
    const float32x4_t gxt = vld1q_f32(r.ixt + j), gyt = vld1q_f32(r.iyt + j);
    const float32x4_t u = vld1q_f32(r.du + j), v = vld1q_f32(r.dv + j);

    const float32x4_t gx2 = vmulq_f32(gx, gx), gy2 = vmulq_f32(gy, gy);
    const float32x4_t nI = vaddq_f32(vaddq_f32(zeta2, gx2), gy2);
    // Residual of the linearised intensity constancy. Leaving out zeta2 and eps2, gx = 3, gy = 4,
    // gt = 10 and u = v = 0 give nI = 25, rI = 10, qI = 100 / 25 = 4 and wI = hd / 2 / 25.
    const float32x4_t rI = vaddq_f32(vaddq_f32(gt, vmulq_f32(gx, u)), vmulq_f32(gy, v));
    const float32x4_t qI = vaddq_f32(eps2, vdivq_f32(vmulq_f32(rI, rI), nI));
    const float32x4_t wI = vdivq_f32(vdivq_f32(hd, vsqrtq_f32(qI)), nI);

    const float32x4_t gxx2 = vmulq_f32(gxx, gxx), gxy2 = vmulq_f32(gxy, gxy);
    const float32x4_t gyy2 = vmulq_f32(gyy, gyy);
    // The two gradient residuals have their own normalisers but share the single weight wG, since
    // qG sums their normalised squares.
    const float32x4_t nx = vaddq_f32(vaddq_f32(zeta2, gxx2), gxy2);
    const float32x4_t ny = vaddq_f32(vaddq_f32(zeta2, gxy2), gyy2);
    const float32x4_t rx = vaddq_f32(vaddq_f32(gxt, vmulq_f32(gxx, u)), vmulq_f32(gxy, v));
    const float32x4_t ry = vaddq_f32(vaddq_f32(gyt, vmulq_f32(gxy, u)), vmulq_f32(gyy, v));
    const float32x4_t qG = vaddq_f32(vaddq_f32(eps2, vdivq_f32(vmulq_f32(rx, rx), nx)),
                                     vdivq_f32(vmulq_f32(ry, ry), ny));
    const float32x4_t wG = vdivq_f32(hg, vsqrtq_f32(qG));

    const float32x4_t g11 = vaddq_f32(vdivq_f32(gxx2, nx), vdivq_f32(gxy2, ny));
    // With a non-zero zeta and non-negative weights, zeta2 keeps a11 and a22 above zero even where
    // the image is flat; refineSorRow divides by them.
    const float32x4_t a11 = vaddq_f32(vaddq_f32(zeta2, vmulq_f32(gx2, wI)), vmulq_f32(g11, wG));
    const float32x4_t g12 =
        vaddq_f32(vdivq_f32(vmulq_f32(gxx, gxy), nx), vdivq_f32(vmulq_f32(gxy, gyy), ny));
    const float32x4_t a12 = vaddq_f32(vmulq_f32(vmulq_f32(gx, gy), wI), vmulq_f32(g12, wG));
    const float32x4_t g22 = vaddq_f32(vdivq_f32(gxy2, nx), vdivq_f32(gyy2, ny));
    const float32x4_t a22 = vaddq_f32(vaddq_f32(zeta2, vmulq_f32(gy2, wI)), vmulq_f32(g22, wG));
    const float32x4_t h1 =
        vaddq_f32(vdivq_f32(vmulq_f32(gxx, gxt), nx), vdivq_f32(vmulq_f32(gxy, gyt), ny));
    // Uses gt, gxt and gyt without the du, dv part, because the system is solved for the whole
    // increment, not for a correction to it.
    const float32x4_t b1 =
        vsubq_f32(vnegq_f32(vmulq_f32(vmulq_f32(gx, gt), wI)), vmulq_f32(h1, wG));
    const float32x4_t h2 =
        vaddq_f32(vdivq_f32(vmulq_f32(gxy, gxt), nx), vdivq_f32(vmulq_f32(gyy, gyt), ny));
    const float32x4_t b2 =
        vsubq_f32(vnegq_f32(vmulq_f32(vmulq_f32(gy, gt), wI)), vmulq_f32(h2, wG));

    store(r.a11 + j, keep, a11);
    store(r.a12 + j, keep, a12);
    store(r.a22 + j, keep, a22);
    store(r.b1 + j, keep, b1);
    store(r.b2 + j, keep, b2);
  }
  // Also takes the whole row when n < 4; with n = 10 the loop stops at j = 8 and two pixels
  // remain. The initialiser is positional, so its order must follow the fields of DataTermRow.
  if (j < n) {
    const DataTermRow t{r.ix + j,  r.iy + j,  r.it + j, r.ixx + j,    r.ixy + j, r.iyy + j,
                        r.ixt + j, r.iyt + j, r.du + j, r.dv + j,     r.a11 + j, r.a12 + j,
                        r.a22 + j, r.b1 + j,  r.b2 + j, at(r.mask, j)};
    ref::refineDataTermRow(t, n - j, k);
  }
}

// Turns the flow differences to the right and lower neighbours into one weight per pixel, written
// to both links. Edge pixels get a weight too, so the caller has to clear the links that leave the
// plane.
void neon::refineSmoothWeightRow(const SmoothWeightRow& r, int32_t n, const RefineConstants& k) {
  const float32x4_t eps2 = vdupq_n_f32(k.eps2), ha = vdupq_n_f32(k.halfAlpha);
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const uint32x4_t keep = keepLanes(r.mask, j);
    const float32x4_t u = vld1q_f32(r.u + j), v = vld1q_f32(r.v + j);
    const float32x4_t dU = vsubq_f32(vld1q_f32(r.uRight + j), u);
    const float32x4_t dV = vsubq_f32(vld1q_f32(r.vRight + j), v);
    const float32x4_t eU = vsubq_f32(vld1q_f32(r.uDown + j), u);
    const float32x4_t eV = vsubq_f32(vld1q_f32(r.vDown + j), v);
    // With dU = 3, eU = 4, the other differences 0 and eps2 left out, q = 25 and w = ha / 5. The
    // order of the additions is part of the rounding.
    float32x4_t q = vaddq_f32(eps2, vmulq_f32(dU, dU));
    q = vaddq_f32(q, vmulq_f32(dV, dV));
    q = vaddq_f32(q, vmulq_f32(eU, eU));
    q = vaddq_f32(q, vmulq_f32(eV, eV));
    const float32x4_t w = vdivq_f32(ha, vsqrtq_f32(q));
    store(r.wh + j, keep, w);
    store(r.wv + j, keep, w);
  }
  if (j < n) {
    const SmoothWeightRow t{r.u + j,     r.v + j,  r.uRight + j, r.vRight + j, r.uDown + j,
                            r.vDown + j, r.wh + j, r.wv + j,     at(r.mask, j)};
    ref::refineSmoothWeightRow(t, n - j, k);
  }
}

// Adds the smoothness links to what refineDataTermRow wrote, so it must run once per data term
// pass; a second run would count the links twice. a12 stays as it is, since links join u to u and
// v to v only.
void neon::refineSmoothTermRow(const SmoothTermRow& r, int32_t n) {
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const uint32x4_t keep = keepLanes(r.mask, j);
    const float32x4_t l = vld1q_f32(r.whLeft + j), rr = vld1q_f32(r.whOwn + j);
    const float32x4_t up = vld1q_f32(r.wvUp + j), dn = vld1q_f32(r.wvOwn + j);
    const float32x4_t sum = vaddq_f32(vaddq_f32(vaddq_f32(l, rr), up), dn);
    const float32x4_t u = vld1q_f32(r.u0 + j), v = vld1q_f32(r.v0 + j);
    // Weighted sum of the neighbours' starting flow minus the pixel's own. With four weights of 1,
    // a left neighbour of 3 and 2 everywhere else, su = 1 and the diagonal grows by 4.
    float32x4_t su = vmulq_f32(l, vsubq_f32(vld1q_f32(r.u0Left + j), u));
    su = vaddq_f32(su, vmulq_f32(rr, vsubq_f32(vld1q_f32(r.u0Right + j), u)));
    su = vaddq_f32(su, vmulq_f32(up, vsubq_f32(vld1q_f32(r.u0Up + j), u)));
    su = vaddq_f32(su, vmulq_f32(dn, vsubq_f32(vld1q_f32(r.u0Down + j), u)));
    float32x4_t sv = vmulq_f32(l, vsubq_f32(vld1q_f32(r.v0Left + j), v));
    sv = vaddq_f32(sv, vmulq_f32(rr, vsubq_f32(vld1q_f32(r.v0Right + j), v)));
    sv = vaddq_f32(sv, vmulq_f32(up, vsubq_f32(vld1q_f32(r.v0Up + j), v)));
    sv = vaddq_f32(sv, vmulq_f32(dn, vsubq_f32(vld1q_f32(r.v0Down + j), v)));
    store(r.a11 + j, keep, vaddq_f32(vld1q_f32(r.a11 + j), sum));
    store(r.a22 + j, keep, vaddq_f32(vld1q_f32(r.a22 + j), sum));
    store(r.b1 + j, keep, vaddq_f32(vld1q_f32(r.b1 + j), su));
    store(r.b2 + j, keep, vaddq_f32(vld1q_f32(r.b2 + j), sv));
  }
  if (j < n) {
    const SmoothTermRow t{r.whLeft + j, r.whOwn + j,   r.wvUp + j, r.wvOwn + j,  r.u0 + j,
                          r.u0Left + j, r.u0Right + j, r.u0Up + j, r.u0Down + j, r.v0 + j,
                          r.v0Left + j, r.v0Right + j, r.v0Up + j, r.v0Down + j, r.a11 + j,
                          r.a22 + j,    r.b1 + j,      r.b2 + j,   at(r.mask, j)};
    ref::refineSmoothTermRow(t, n - j);
  }
}

// One relaxation step per pixel. Four lanes can be updated together because the neighbour rows
// hold the other colour, so no lane needs another lane's result.
void neon::refineSorRow(const SorRow& r, int32_t n, const RefineConstants& k) {
  const float32x4_t omega = vdupq_n_f32(k.omega);
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const uint32x4_t keep = keepLanes(r.mask, j);
    const float32x4_t l = vld1q_f32(r.whLeft + j), rr = vld1q_f32(r.whOwn + j);
    const float32x4_t up = vld1q_f32(r.wvUp + j), dn = vld1q_f32(r.wvOwn + j);
    const float32x4_t a12 = vld1q_f32(r.a12 + j);
    const float32x4_t du = vld1q_f32(r.du + j), dv = vld1q_f32(r.dv + j);
    float32x4_t s = vmulq_f32(l, vld1q_f32(r.duLeft + j));
    s = vaddq_f32(s, vmulq_f32(rr, vld1q_f32(r.duRight + j)));
    s = vaddq_f32(s, vmulq_f32(up, vld1q_f32(r.duUp + j)));
    s = vaddq_f32(s, vmulq_f32(dn, vld1q_f32(r.duDown + j)));
    s = vsubq_f32(vaddq_f32(s, vld1q_f32(r.b1 + j)), vmulq_f32(a12, dv));
    // Moves du by omega times its distance from the solved value: du = 2, s / a11 = 4 and omega =
    // 1.5 give 5. A masked lane may divide by a zero a11; the select before the store drops that
    // result.
    const float32x4_t u =
        vaddq_f32(du, vmulq_f32(omega, vsubq_f32(vdivq_f32(s, vld1q_f32(r.a11 + j)), du)));
    float32x4_t t = vmulq_f32(l, vld1q_f32(r.dvLeft + j));
    t = vaddq_f32(t, vmulq_f32(rr, vld1q_f32(r.dvRight + j)));
    t = vaddq_f32(t, vmulq_f32(up, vld1q_f32(r.dvUp + j)));
    t = vaddq_f32(t, vmulq_f32(dn, vld1q_f32(r.dvDown + j)));
    // Takes the new u, not the old du, so the dv solve must stay after the du solve.
    t = vsubq_f32(vaddq_f32(t, vld1q_f32(r.b2 + j)), vmulq_f32(a12, u));
    const float32x4_t v =
        vaddq_f32(dv, vmulq_f32(omega, vsubq_f32(vdivq_f32(t, vld1q_f32(r.a22 + j)), dv)));
    vst1q_f32(r.du + j, vbslq_f32(keep, du, u));
    vst1q_f32(r.dv + j, vbslq_f32(keep, dv, v));
  }
  // Every pointer advances by the same j, neighbours included, because the caller has already
  // built the column shift into each one.
  if (j < n) {
    const SorRow t{r.du + j,     r.dv + j,     r.duLeft + j,  r.duRight + j, r.duUp + j,
                   r.duDown + j, r.dvLeft + j, r.dvRight + j, r.dvUp + j,    r.dvDown + j,
                   r.whLeft + j, r.whOwn + j,  r.wvUp + j,    r.wvOwn + j,   r.a11 + j,
                   r.a12 + j,    r.a22 + j,    r.b1 + j,      r.b2 + j,      at(r.mask, j)};
    ref::refineSorRow(t, n - j, k);
  }
}

}  // namespace dis
