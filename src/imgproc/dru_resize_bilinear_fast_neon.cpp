// NEON versions of the exact-ratio row routines: 16 destination (or source) pixels per step,
// the reference finishes the tail.
#include <arm_neon.h>

#include "dru_resize_bilinear_fast.h"

// Shrinks or enlarges rows of 8-bit pixels by exactly 2 or 4, and blends two enlarged rows into
// one. Every routine runs whole vector blocks while they fit, then hands the remaining pixels to
// its reference counterpart with the pointers advanced, so both parts must round identically or a
// seam would show. The row enlargers write the repeated edge pixels themselves and fill only the
// gaps between neighbouring source pixels in blocks.
void dru_bilinear_fast::neon::druHalveRowU8(const uint8_t* r0, const uint8_t* r1, uint8_t* dst,
                                            int32_t dstW) {
  int32_t x = 0;
  for (; x + 16 <= dstW; x += 16) {
    const uint8x16_t a0 = vld1q_u8(r0 + 2 * x), a1 = vld1q_u8(r0 + 2 * x + 16);
    const uint8x16_t b0 = vld1q_u8(r1 + 2 * x), b1 = vld1q_u8(r1 + 2 * x + 16);
    // Adjacent bytes are summed into 16-bit lanes and the other row's pairs added on top; the
    // largest sum, 4 * 255 = 1020, fits.
    const uint16x8_t s0 = vpadalq_u8(vpaddlq_u8(a0), b0);
    const uint16x8_t s1 = vpadalq_u8(vpaddlq_u8(a1), b1);
    vst1q_u8(dst + x, vcombine_u8(vrshrn_n_u16(s0, 2), vrshrn_n_u16(s1, 2)));
  }
  if (x < dstW) dru_bilinear_fast::ref::druHalveRowU8(r0 + 2 * x, r1 + 2 * x, dst + x, dstW - x);
}

void dru_bilinear_fast::neon::druQuarterRowU8(const uint8_t* r1, const uint8_t* r2, uint8_t* dst,
                                              int32_t dstW, int32_t srcW) {
  int32_t x = 0;
  // A block reads source columns 4x .. 4x + 63.
  for (; x + 16 <= dstW && 4 * x + 64 <= srcW; x += 16) {
    const uint8x16x4_t a = vld4q_u8(r1 + 4 * x), b = vld4q_u8(r2 + 4 * x);
    uint16x8_t lo = vaddl_u8(vget_low_u8(a.val[1]), vget_low_u8(a.val[2]));
    uint16x8_t hi = vaddl_high_u8(a.val[1], a.val[2]);
    lo = vaddw_u8(vaddw_u8(lo, vget_low_u8(b.val[1])), vget_low_u8(b.val[2]));
    hi = vaddw_high_u8(vaddw_high_u8(hi, b.val[1]), b.val[2]);
    // This narrowing shift truncates, unlike the 2x reduction: a sum of 7 gives 1, not 2.
    vst1q_u8(dst + x, vcombine_u8(vshrn_n_u16(lo, 2), vshrn_n_u16(hi, 2)));
  }
  // The reduced srcW keeps the reference's clamp on the same last source pixel after the pointers
  // move.
  if (x < dstW)
    dru_bilinear_fast::ref::druQuarterRowU8(r1 + 4 * x, r2 + 4 * x, dst + x, dstW - x,
                                            srcW - 4 * x);
}

void dru_bilinear_fast::neon::druUpscale2RowU8(const uint8_t* s, uint8_t* dst, int32_t srcW) {
  dst[0] = s[0];
  // There are srcW - 1 gaps between pixels, so a one-pixel row skips both loop and tail and gets
  // just its two edge writes.
  const int32_t n = srcW - 1;
  int32_t i = 0;
  // A block reads s[i .. i + 16] and writes dst[2i + 1 .. 2i + 32].
  for (; i + 16 <= n; i += 16) {
    const uint8x16_t a = vld1q_u8(s + i), b = vld1q_u8(s + i + 1);
    // Both outputs share this rounded mean: a = 10, b = 20 give mid 15, then 13 and 18.
    const uint8x16_t mid = vrhaddq_u8(a, b);
    uint8x16x2_t out;
    out.val[0] = vrhaddq_u8(a, mid);
    out.val[1] = vrhaddq_u8(b, mid);
    vst2q_u8(dst + 1 + 2 * i, out);
  }
  if (i < n) dru_bilinear_fast::ref::druUpscale2SpanU8(s + i, dst + 1 + 2 * i, n - i);
  dst[2 * srcW - 1] = s[srcW - 1];
}

void dru_bilinear_fast::neon::druUpscale2BlendU8(const uint8_t* nearRow, const uint8_t* farRow,
                                                 uint8_t* dst, int32_t w) {
  int32_t x = 0;
  for (; x + 16 <= w; x += 16) {
    const uint8x16_t n = vld1q_u8(nearRow + x), f = vld1q_u8(farRow + x);
    vst1q_u8(dst + x, vrhaddq_u8(n, vrhaddq_u8(n, f)));
  }
  if (x < w) dru_bilinear_fast::ref::druUpscale2BlendU8(nearRow + x, farRow + x, dst + x, w - x);
}

namespace {
// Computes (va * a + (8 - va) * b + 4) >> 3 per byte. va must be 0 .. 8, or the second weight
// wraps; the weights then total 8, so sums stay within 2040. For a = 10, b = 20, va = 7: 94 >> 3 =
// 11.
inline uint8x16_t weigh(uint8x16_t a, uint8x16_t b, uint8_t va) {
  const uint8x8_t wa = vdup_n_u8(va), wb = vdup_n_u8(static_cast<uint8_t>(8 - va));
  const uint16x8_t lo = vmlal_u8(vmull_u8(vget_low_u8(a), wa), vget_low_u8(b), wb);
  const uint16x8_t hi =
      vmlal_high_u8(vmull_high_u8(a, vdupq_n_u8(va)), b, vdupq_n_u8(static_cast<uint8_t>(8 - va)));
  return vcombine_u8(vrshrn_n_u16(lo, 3), vrshrn_n_u16(hi, 3));
}
}  // namespace

void dru_bilinear_fast::neon::druUpscale4RowU8(const uint8_t* s, uint8_t* dst, int32_t srcW) {
  dst[0] = dst[1] = s[0];
  const int32_t n = srcW - 1;
  uint8_t* out = dst + 2;
  int32_t i = 0;
  // A block reads s[i .. i + 16] and writes out[4i .. 4i + 63].
  for (; i + 16 <= n; i += 16) {
    const uint8x16_t a = vld1q_u8(s + i), b = vld1q_u8(s + i + 1);
    uint8x16x4_t o;
    o.val[0] = weigh(a, b, 7);
    o.val[1] = weigh(a, b, 5);
    o.val[2] = weigh(a, b, 3);
    o.val[3] = weigh(a, b, 1);
    // The interleaving store puts the four weightings of each gap side by side, running from a
    // towards b.
    vst4q_u8(out + 4 * i, o);
  }
  if (i < n) dru_bilinear_fast::ref::druUpscale4SpanU8(s + i, out + 4 * i, n - i);
  dst[4 * srcW - 2] = dst[4 * srcW - 1] = s[srcW - 1];
}

void dru_bilinear_fast::neon::druUpscale4BlendU8(const uint8_t* a, const uint8_t* b, uint8_t* dst,
                                                 int32_t w, int32_t v) {
  int32_t x = 0;
  const uint8_t va = static_cast<uint8_t>(v);
  for (; x + 16 <= w; x += 16) vst1q_u8(dst + x, weigh(vld1q_u8(a + x), vld1q_u8(b + x), va));
  if (x < w) dru_bilinear_fast::ref::druUpscale4BlendU8(a + x, b + x, dst + x, w - x, v);
}
