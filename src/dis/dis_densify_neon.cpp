// NEON densification: patch columns in pairs of 2-lane vectors, reciprocal estimate refined by
// two Newton-Raphson steps.
#include <arm_neon.h>

#include <algorithm>
#include <cmath>

#include "dis_densify.h"

namespace dis {
namespace {

inline float32x2_t refined(float32x2_t d) {
  float32x2_t r = vrecpe_f32(d);
  r = vmul_f32(vrecps_f32(d, r), r);
  return vmul_f32(vrecps_f32(d, r), r);
}

inline float32x4_t refined(float32x4_t d) {
  float32x4_t r = vrecpeq_f32(d);
  r = vmulq_f32(vrecpsq_f32(d, r), r);
  return vmulq_f32(vrecpsq_f32(d, r), r);
}

}  // namespace

void densifyAccumulateRow_neon(const DensifyLevel& lv, int32_t y, int32_t e, int32_t f, float* xSum,
                               float* ySum, float* wSum) {
  const float maxXs = static_cast<float>(lv.width - 1) - 0.001f;
  const float maxYs = static_cast<float>(lv.height - 1) - 0.001f;
  const float32x2_t zero = vdup_n_f32(0.0f), one = vdup_n_f32(1.0f);
  const float32x2_t maxX = vdup_n_f32(maxXs), maxY = vdup_n_f32(maxYs);
  const float32x2_t yf = vdup_n_f32(static_cast<float>(y));
  const uint8_t* i0row = lv.i0 + static_cast<intptr_t>(y) * lv.i0Stride;
  CoverRange cols;
  for (int32_t x = 0; x < lv.width; ++x) {
    cols.advance(x, lv.ps, lv.s, lv.width);
    const float xfs = static_cast<float>(x);
    const float refs = static_cast<float>(i0row[x]);
    const float32x2_t xf = vdup_n_f32(xfs), ref = vdup_n_f32(refs);
    float xs = xSum[x], ys = ySum[x], ws = wSum[x];
    for (int32_t k = e; k <= f; ++k) {
      const float* sxr = lv.sx + static_cast<intptr_t>(k) * lv.nx;
      const float* syr = lv.sy + static_cast<intptr_t>(k) * lv.nx;
      int32_t c = cols.first;
      for (; c + 1 <= cols.last; c += 2) {
        const float32x2_t u = vld1_f32(sxr + c), v = vld1_f32(syr + c);
        const float32x2_t px = vmin_f32(vmax_f32(vadd_f32(xf, u), zero), maxX);
        const float32x2_t py = vmin_f32(vmax_f32(vadd_f32(yf, v), zero), maxY);
        const int32x2_t xi = vcvt_s32_f32(px), yi = vcvt_s32_f32(py);
        const float32x2_t fx = vsub_f32(px, vcvt_f32_s32(xi));
        const float32x2_t fy = vsub_f32(py, vcvt_f32_s32(yi));
        float p00[2], p01[2], p10[2], p11[2];
        for (int32_t j = 0; j < 2; ++j) {
          const int32_t xj = j ? vget_lane_s32(xi, 1) : vget_lane_s32(xi, 0);
          const int32_t yj = j ? vget_lane_s32(yi, 1) : vget_lane_s32(yi, 0);
          const uint8_t* r0 = lv.i1 + static_cast<intptr_t>(yj) * lv.i1Stride + xj;
          p00[j] = static_cast<float>(r0[0]);
          p01[j] = static_cast<float>(r0[1]);
          p10[j] = static_cast<float>(r0[lv.i1Stride]);
          p11[j] = static_cast<float>(r0[lv.i1Stride + 1]);
        }
        const float32x2_t gx = vsub_f32(one, fx), gy = vsub_f32(one, fy);
        const float32x2_t warped =
            vadd_f32(vadd_f32(vadd_f32(vmul_f32(vmul_f32(gx, gy), vld1_f32(p00)),
                                       vmul_f32(vmul_f32(fx, gy), vld1_f32(p01))),
                              vmul_f32(vmul_f32(gx, fy), vld1_f32(p10))),
                     vmul_f32(vmul_f32(fx, fy), vld1_f32(p11)));
        const float32x2_t m = vmax_f32(vabs_f32(vsub_f32(warped, ref)), one);
        const float32x2_t w = refined(m);
        xs += vaddv_f32(vmul_f32(w, u));
        ys += vaddv_f32(vmul_f32(w, v));
        ws += vaddv_f32(w);
      }
      if (c <= cols.last) {
        const float u = sxr[c], v = syr[c];
        const float px = std::min(std::max(xfs + u, 0.0f), maxXs);
        const float py = std::min(std::max(static_cast<float>(y) + v, 0.0f), maxYs);
        const int32_t xi = static_cast<int32_t>(px), yi = static_cast<int32_t>(py);
        const float fx = px - static_cast<float>(xi), fy = py - static_cast<float>(yi);
        const uint8_t* r0 = lv.i1 + static_cast<intptr_t>(yi) * lv.i1Stride + xi;
        const uint8_t* r1 = r0 + lv.i1Stride;
        const float warped = (((1.0f - fx) * (1.0f - fy)) * static_cast<float>(r0[0]) +
                              (fx * (1.0f - fy)) * static_cast<float>(r0[1])) +
                             ((1.0f - fx) * fy) * static_cast<float>(r1[0]) +
                             (fx * fy) * static_cast<float>(r1[1]);
        const float wgt = 1.0f / std::max(std::fabs(warped - refs), 1.0f);
        xs += wgt * u;
        ys += wgt * v;
        ws += wgt;
      }
    }
    xSum[x] = xs;
    ySum[x] = ys;
    wSum[x] = ws;
  }
}

void densifyFinishRow_neon(const float* xSum, const float* ySum, const float* wSum, int32_t width,
                           float* ux, float* uy) {
  const int32_t blocks = width & ~3;
  for (int32_t x = 0; x < blocks; x += 4) {
    const float32x4_t r = refined(vld1q_f32(wSum + x));
    vst1q_f32(ux + x, vmulq_f32(vld1q_f32(xSum + x), r));
    vst1q_f32(uy + x, vmulq_f32(vld1q_f32(ySum + x), r));
  }
  for (int32_t x = blocks; x < width; ++x) {
    ux[x] = xSum[x] / wSum[x];
    uy[x] = ySum[x] / wSum[x];
  }
}

}  // namespace dis
