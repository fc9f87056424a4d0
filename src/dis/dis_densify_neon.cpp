// NEON densification: four pixels at a time over the expanded patch rows, the pair weights by
// the reciprocal estimate refined by two Newton-Raphson steps, single columns by division.
#include <arm_neon.h>

#include <algorithm>
#include <cmath>

#include "dis_densify.h"

namespace dis {
namespace {

// For an estimate r of 1/d, vrecpsq_f32 gives 2 - d * r, so each step roughly squares the relative
// error until float rounding limits it: for d = 2 and r = 0.499 the factor is 1.002 and the next r
// is about 0.499998.
inline float32x4_t refined(float32x4_t d) {
  float32x4_t r = vrecpeq_f32(d);
  r = vmulq_f32(vrecpsq_f32(d, r), r);
  return vmulq_f32(vrecpsq_f32(d, r), r);
}

// Bilinear samples of I1 at four lanes' positions: the vertical position from v, the
// horizontal one as laid out (xi, fx); returns max(|warped - ref|, 1).
inline float32x4_t mismatch(const DensifyLevel& lv, const float* col, int32_t i, float32x4_t yf,
                            float32x4_t maxY, float32x4_t ref) {
  const float32x4_t zero = vdupq_n_f32(0.0f), one = vdupq_n_f32(1.0f);
  const int32x4_t xi = vld1q_s32(reinterpret_cast<const int32_t*>(col) + i);
  const float32x4_t fx = vld1q_f32(col + kDensifyBlock + i);
  const float32x4_t v = vld1q_f32(col + 3 * kDensifyBlock + i);
  // The upper bound lies just under the last row so that the row below yi exists: with height 100,
  // py stops near 98.999, yi at 98, and rows 98 and 99 are read. Since py is not negative here,
  // the truncation below acts as a floor.
  const float32x4_t py = vminq_f32(vmaxq_f32(vaddq_f32(yf, v), zero), maxY);
  const int32x4_t yi = vcvtq_s32_f32(py);
  const float32x4_t fy = vsubq_f32(py, vcvtq_f32_s32(yi));
  // xi gets no clamp here, so the column data must already leave a pixel to its right for r0[1].
  const int32x4_t offset = vmlaq_s32(xi, yi, vdupq_n_s32(lv.i1Stride));
  float p00[4], p01[4], p10[4], p11[4];
  int32_t o[4];
  vst1q_s32(o, offset);
  for (int32_t j = 0; j < 4; ++j) {
    const uint8_t* r0 = lv.i1 + o[j];
    p00[j] = static_cast<float>(r0[0]);
    p01[j] = static_cast<float>(r0[1]);
    p10[j] = static_cast<float>(r0[lv.i1Stride]);
    p11[j] = static_cast<float>(r0[lv.i1Stride + 1]);
  }
  const float32x4_t gx = vsubq_f32(one, fx), gy = vsubq_f32(one, fy);
  const float32x4_t warped =
      vaddq_f32(vaddq_f32(vaddq_f32(vmulq_f32(vmulq_f32(gx, gy), vld1q_f32(p00)),
                                    vmulq_f32(vmulq_f32(fx, gy), vld1q_f32(p01))),
                          vmulq_f32(vmulq_f32(gx, fy), vld1q_f32(p10))),
                vmulq_f32(vmulq_f32(fx, fy), vld1q_f32(p11)));
  // The floor of 1 keeps the reciprocal finite and bounds each weight by 1; a difference of 4
  // gives 0.25.
  return vmaxq_f32(vabsq_f32(vsubq_f32(warped, ref)), one);
}

}  // namespace

// Adds to the sums already in xSum, ySum and wSum without clearing them, so the caller initialises
// them before the first call for a row.
void neon::densifyAccumulateRow(const DensifyLevel& lv, const DensifyColumns& c,
                                const float* const* patchRows, int32_t rowCount, int32_t y,
                                float* xSum, float* ySum, float* wSum) {
  constexpr int32_t kB = kDensifyBlock;
  const float32x4_t maxY = vdupq_n_f32(static_cast<float>(lv.height - 1) - 0.001f);
  const float32x4_t yf = vdupq_n_f32(static_cast<float>(y));
  const uint8_t* i0row = lv.i0 + static_cast<intptr_t>(y) * lv.i0Stride;
  const int32_t slots = c.slots(), blockFloats = c.blockFloats();
  float xs[kB], ys[kB], ws[kB], ref[kB];
  for (int32_t blk = 0; blk < c.blocks; ++blk) {
    const int32_t x0 = blk * kB;
    const int32_t n = std::min(kB, lv.width - x0);
    // Vector steps may reach past the image's right edge in the last block, so the work runs on
    // full-size copies with zeros beyond n, and only n values go back.
    for (int32_t i = 0; i < kB; ++i) {
      xs[i] = i < n ? xSum[x0 + i] : 0.0f;
      ys[i] = i < n ? ySum[x0 + i] : 0.0f;
      ws[i] = i < n ? wSum[x0 + i] : 0.0f;
      ref[i] = i < n ? static_cast<float>(i0row[x0 + i]) : 0.0f;
    }
    const int32_t* count = c.count + x0;
    const uint8_t* lanes = c.lanes + 2 * static_cast<intptr_t>(blk) * slots;
    for (int32_t r = 0; r < rowCount; ++r) {
      const float* slot = patchRows[r] + static_cast<intptr_t>(blk) * blockFloats;
      for (int32_t j = 0; j < c.pairs; ++j, slot += 8 * kB) {
        // A pair counts only where both its patches exist, that is count > 2 * j + 1. With count
        // 3, pair 0 passes (1 < 3) and pair 1 fails (3 < 3); the third patch comes from the single
        // column.
        const int32x4_t need = vdupq_n_s32(2 * j + 1);
        // The mask comes after the sampling, so lanes without a patch still read I1 and need valid
        // xi values too.
        for (int32_t i = lanes[2 * j]; i < lanes[2 * j + 1]; i += 4) {
          const float32x4_t rf = vld1q_f32(ref + i);
          const float32x4_t w0 = refined(mismatch(lv, slot, i, yf, maxY, rf));
          const float32x4_t w1 = refined(mismatch(lv, slot + 4 * kB, i, yf, maxY, rf));
          const float32x4_t u0 = vld1q_f32(slot + 2 * kB + i), v0 = vld1q_f32(slot + 3 * kB + i);
          const float32x4_t u1 = vld1q_f32(slot + 6 * kB + i), v1 = vld1q_f32(slot + 7 * kB + i);
          const float32x4_t tx = vaddq_f32(vmulq_f32(w0, u0), vmulq_f32(w1, u1));
          const float32x4_t ty = vaddq_f32(vmulq_f32(w0, v0), vmulq_f32(w1, v1));
          const float32x4_t tw = vaddq_f32(w0, w1);
          const uint32x4_t has = vcltq_s32(need, vld1q_s32(count + i));
          const float32x4_t sx = vld1q_f32(xs + i), sy = vld1q_f32(ys + i), sw = vld1q_f32(ws + i);
          vst1q_f32(xs + i, vbslq_f32(has, vaddq_f32(sx, tx), sx));
          vst1q_f32(ys + i, vbslq_f32(has, vaddq_f32(sy, ty), sy));
          vst1q_f32(ws + i, vbslq_f32(has, vaddq_f32(sw, tw), sw));
        }
      }
      const int32_t q = 2 * c.pairs;
      // After the pair loop slot points just past the last pair, which is where the single column
      // starts.
      if (c.single == 0) continue;
      const int32x4_t oneCount = vdupq_n_s32(1);
      for (int32_t i = lanes[q]; i < lanes[q + 1]; i += 4) {
        const float32x4_t w =
            vdivq_f32(vdupq_n_f32(1.0f), mismatch(lv, slot, i, yf, maxY, vld1q_f32(ref + i)));
        const float32x4_t u = vld1q_f32(slot + 2 * kB + i), v = vld1q_f32(slot + 3 * kB + i);
        // The lowest bit of count marks an odd number of patches, the one left over from the
        // pairs: 3 passes, 2 and 0 do not.
        const uint32x4_t has = vtstq_s32(vld1q_s32(count + i), oneCount);
        const float32x4_t sx = vld1q_f32(xs + i), sy = vld1q_f32(ys + i), sw = vld1q_f32(ws + i);
        vst1q_f32(xs + i, vbslq_f32(has, vaddq_f32(sx, vmulq_f32(w, u)), sx));
        vst1q_f32(ys + i, vbslq_f32(has, vaddq_f32(sy, vmulq_f32(w, v)), sy));
        vst1q_f32(ws + i, vbslq_f32(has, vaddq_f32(sw, w), sw));
      }
    }
    for (int32_t i = 0; i < n; ++i) {
      xSum[x0 + i] = xs[i];
      ySum[x0 + i] = ys[i];
      wSum[x0 + i] = ws[i];
    }
  }
}

// Turns weighted sums into means. Where all three sums are zero the result is NaN on both paths,
// so each pixel needs some weight beforehand.
void neon::densifyFinishRow(const float* xSum, const float* ySum, const float* wSum, int32_t width,
                            float* ux, float* uy) {
  const int32_t blocks = width & ~3;
  for (int32_t x = 0; x < blocks; x += 4) {
    const float32x4_t r = refined(vld1q_f32(wSum + x));
    vst1q_f32(ux + x, vmulq_f32(vld1q_f32(xSum + x), r));
    vst1q_f32(uy + x, vmulq_f32(vld1q_f32(ySum + x), r));
  }
  // The last width % 4 pixels use true division, which can differ from the vector path in the
  // lowest bits; width 10 leaves pixels 8 and 9.
  for (int32_t x = blocks; x < width; ++x) {
    ux[x] = xSum[x] / wSum[x];
    uy[x] = ySum[x] / wSum[x];
  }
}

}  // namespace dis
