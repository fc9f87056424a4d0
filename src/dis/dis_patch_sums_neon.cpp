// NEON matching of 8 x 8 patches: float bilinear, 16-bit fixed point and whole-pixel paths.
#include <arm_neon.h>

#include "dis_patch_search.h"

namespace dis {
namespace {

// Measures how far an 8 x 8 patch of one image, sampled at a sub-pixel or whole-pixel position,
// lies from a patch of another: the sums of residuals, of their squares and, on request, of their
// products with two gradient planes. The three entry points hand patch sizes other than 8 to the
// ref:: routines and otherwise choose the instantiation with or without gradients. The float path
// has a loop of its own, while the two integer paths only supply a lambda that yields one row of
// residuals to a shared accumulator. Fixed-point residuals carry a scale of 128, whole-pixel ones
// a scale of 1.
inline void toFloat(uint8x8_t v, float32x4_t* lo, float32x4_t* hi) {
  const uint16x8_t w = vmovl_u8(v);
  *lo = vcvtq_f32_u32(vmovl_u16(vget_low_u16(w)));
  *hi = vcvtq_f32_u32(vmovl_high_u16(w));
}

inline float32x4_t toFloat(int16x4_t v) { return vcvtq_f32_s32(vmovl_s16(v)); }

// Same order as the reference: lanes 0..3 + 4..7, then (s0 + s1) + (s2 + s3).
inline float reduce(float32x4_t lo, float32x4_t hi) {
  float s[4];
  vst1q_f32(s, vaddq_f32(lo, hi));
  return (s[0] + s[1]) + (s[2] + s[3]);
}

template <bool kGradients>
void floatSums8(const PatchView& p, const float w[4], PatchSumsF* out) {
  // Weights run top-left, top-right, bottom-left, bottom-right.
  const float32x4_t w00 = vdupq_n_f32(w[0]), w01 = vdupq_n_f32(w[1]);
  const float32x4_t w10 = vdupq_n_f32(w[2]), w11 = vdupq_n_f32(w[3]);
  float32x4_t rl = vdupq_n_f32(0), rh = rl, r2l = rl, r2h = rl, xl = rl, xh = rl, yl = rl, yh = rl;
  for (int32_t k = 0; k < 8; ++k) {
    const uint8_t* t0 = p.t + static_cast<intptr_t>(k) * p.tStride;
    // The lower row of the last pass is row 8, and the loads at + 1 reach column 8, so 9 x 9
    // pixels of p.t must be readable whatever the weights are.
    const uint8_t* t1 = t0 + p.tStride;
    float32x4_t al, ah, bl, bh, cl, ch, dl, dh, il, ih;
    toFloat(vld1_u8(t0), &al, &ah);
    toFloat(vld1_u8(t0 + 1), &bl, &bh);
    toFloat(vld1_u8(t1), &cl, &ch);
    toFloat(vld1_u8(t1 + 1), &dl, &dh);
    toFloat(vld1_u8(p.i0 + static_cast<intptr_t>(k) * p.i0Stride), &il, &ih);
    // The four products are added strictly left to right; float addition is not associative, so
    // regrouping them could change the last bits of the sums.
    const float32x4_t vl =
        vaddq_f32(vaddq_f32(vaddq_f32(vmulq_f32(w00, al), vmulq_f32(w01, bl)), vmulq_f32(w10, cl)),
                  vmulq_f32(w11, dl));
    const float32x4_t vh =
        vaddq_f32(vaddq_f32(vaddq_f32(vmulq_f32(w00, ah), vmulq_f32(w01, bh)), vmulq_f32(w10, ch)),
                  vmulq_f32(w11, dh));
    const float32x4_t resl = vsubq_f32(vl, il), resh = vsubq_f32(vh, ih);
    // Each of the eight columns keeps its own running sum until reduce() folds them, which fixes
    // the order of the additions.
    rl = vaddq_f32(rl, resl);
    rh = vaddq_f32(rh, resh);
    r2l = vaddq_f32(r2l, vmulq_f32(resl, resl));
    r2h = vaddq_f32(r2h, vmulq_f32(resh, resh));
    // A compile-time constant, so p.ix and p.iy are never read without gradients. gradStride
    // counts 16-bit elements, not bytes.
    if (kGradients) {
      const int16x8_t gx = vld1q_s16(p.ix + static_cast<intptr_t>(k) * p.gradStride);
      const int16x8_t gy = vld1q_s16(p.iy + static_cast<intptr_t>(k) * p.gradStride);
      xl = vaddq_f32(xl, vmulq_f32(resl, toFloat(vget_low_s16(gx))));
      xh = vaddq_f32(xh, vmulq_f32(resh, toFloat(vget_high_s16(gx))));
      yl = vaddq_f32(yl, vmulq_f32(resl, toFloat(vget_low_s16(gy))));
      yh = vaddq_f32(yh, vmulq_f32(resh, toFloat(vget_high_s16(gy))));
    }
  }
  out->sr = reduce(rl, rh);
  out->sr2 = reduce(r2l, r2h);
  out->srx = kGradients ? reduce(xl, xh) : 0.0f;
  out->sry = kGradients ? reduce(yl, yh) : 0.0f;
}

// Integer sums of eight rows of 16-bit residuals produced by `residual(k)`.
template <bool kGradients, typename Residual>
void integerSums8(const PatchView& p, Residual residual, PatchSumsI* out) {
  // 32 bits are enough here: each lane takes 16 residuals of at most 32768 in magnitude, 524288 in
  // total.
  int32x4_t sr = vdupq_n_s32(0);
  // Squares need 64 bits: 64 residuals near 2^15 can add up to about 2^36.
  int64x2_t sr2 = vdupq_n_s64(0), srx = sr2, sry = sr2;
  for (int32_t k = 0; k < 8; ++k) {
    const int16x8_t r = residual(k);
    sr = vpadalq_s16(sr, r);
    // The pairwise add widens before it sums, so two products of up to 2^30 each cannot overflow
    // the 32-bit lane.
    sr2 = vpadalq_s32(sr2, vmull_s16(vget_low_s16(r), vget_low_s16(r)));
    sr2 = vpadalq_s32(sr2, vmull_high_s16(r, r));
    if (kGradients) {
      const int16x8_t gx = vld1q_s16(p.ix + static_cast<intptr_t>(k) * p.gradStride);
      const int16x8_t gy = vld1q_s16(p.iy + static_cast<intptr_t>(k) * p.gradStride);
      srx = vpadalq_s32(srx, vmull_s16(vget_low_s16(r), vget_low_s16(gx)));
      srx = vpadalq_s32(srx, vmull_high_s16(r, gx));
      sry = vpadalq_s32(sry, vmull_s16(vget_low_s16(r), vget_low_s16(gy)));
      sry = vpadalq_s32(sry, vmull_high_s16(r, gy));
    }
  }
  out->sr = vaddvq_s32(sr);
  out->sr2 = vaddvq_s64(sr2);
  out->srx = kGradients ? vaddvq_s64(srx) : 0;
  out->sry = kGradients ? vaddvq_s64(sry) : 0;
}

// A shift of 7 is the largest that keeps a byte in signed 16-bit range: 255 becomes 32640, whereas
// a shift of 8 would turn it negative.
inline int16x8_t scaled(uint8x8_t v) { return vreinterpretq_s16_u16(vshll_n_u8(v, 7)); }

}  // namespace

void neon::patchSumsFloat(const PatchView& p, const float w[4], bool gradients, PatchSumsF* out) {
  if (p.ps != 8) {
    ref::patchSumsFloat(p, w, gradients, out);
  } else if (gradients) {
    floatSums8<true>(p, w, out);
  } else {
    floatSums8<false>(p, w, out);
  }
}

void neon::patchSumsFixed(const PatchView& p, const int16_t q[4], bool gradients, PatchSumsI* out) {
  if (p.ps != 8) {
    ref::patchSumsFixed(p, q, gradients, out);
    return;
  }
  const int16x8_t q00 = vdupq_n_s16(q[0]), q01 = vdupq_n_s16(q[1]);
  const int16x8_t q10 = vdupq_n_s16(q[2]), q11 = vdupq_n_s16(q[3]);
  auto residual = [&](int32_t k) {
    const uint8_t* t0 = p.t + static_cast<intptr_t>(k) * p.tStride;
    const uint8_t* t1 = t0 + p.tStride;
    // The doubling high multiply gives 2 * (v * 128) * q / 65536 = v * q / 256. For v = 200 and q
    // = 16384 that is 12800, or 200 * 64, half of the scaled pixel. Weights adding up to 32768
    // therefore bring the blend to the scale of the i0 row subtracted below.
    const int16x8_t v = vaddq_s16(vaddq_s16(vqdmulhq_s16(scaled(vld1_u8(t0)), q00),
                                            vqdmulhq_s16(scaled(vld1_u8(t0 + 1)), q01)),
                                  vaddq_s16(vqdmulhq_s16(scaled(vld1_u8(t1)), q10),
                                            vqdmulhq_s16(scaled(vld1_u8(t1 + 1)), q11)));
    return vsubq_s16(v, scaled(vld1_u8(p.i0 + static_cast<intptr_t>(k) * p.i0Stride)));
  };
  if (gradients) {
    integerSums8<true>(p, residual, out);
  } else {
    integerSums8<false>(p, residual, out);
  }
}

void neon::patchSumsWhole(const PatchView& p, bool gradients, PatchSumsI* out) {
  if (p.ps != 8) {
    ref::patchSumsWhole(p, gradients, out);
    return;
  }
  auto residual = [&](int32_t k) {
    // The unsigned difference wraps modulo 65536 and the reinterpretation restores its sign: 10 -
    // 20 gives 65526, read as -10.
    return vreinterpretq_s16_u16(vsubl_u8(vld1_u8(p.t + static_cast<intptr_t>(k) * p.tStride),
                                          vld1_u8(p.i0 + static_cast<intptr_t>(k) * p.i0Stride)));
  };
  if (gradients) {
    integerSums8<true>(p, residual, out);
  } else {
    integerSums8<false>(p, residual, out);
  }
}

}  // namespace dis
