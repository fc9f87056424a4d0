// NEON row sums of the structure tensor for 8-pixel windows at stride 4 or 8.
#include <arm_neon.h>

#include "dis_structure_tensor.h"

namespace dis {
namespace {

// Sums over the 4-pixel blocks of 16 pixels starting at ix, iy: lanes are blocks 0..3.
struct Blocks {
  int32x4_t xx, yy, xy, x1, y1;
};

inline int32x4_t blockSumsOfProducts(int16x8_t a0, int16x8_t a1, int16x8_t b0, int16x8_t b1) {
  const int32x4_t p0 = vmull_s16(vget_low_s16(a0), vget_low_s16(b0));
  const int32x4_t p1 = vmull_high_s16(a0, b0);
  const int32x4_t p2 = vmull_s16(vget_low_s16(a1), vget_low_s16(b1));
  const int32x4_t p3 = vmull_high_s16(a1, b1);
  return vpaddq_s32(vpaddq_s32(p0, p1), vpaddq_s32(p2, p3));
}

inline Blocks blocksAt(const int16_t* ix, const int16_t* iy) {
  const int16x8_t x0 = vld1q_s16(ix), x1 = vld1q_s16(ix + 8);
  const int16x8_t y0 = vld1q_s16(iy), y1 = vld1q_s16(iy + 8);
  Blocks b;
  b.xx = blockSumsOfProducts(x0, x1, x0, x1);
  b.yy = blockSumsOfProducts(y0, y1, y0, y1);
  b.xy = blockSumsOfProducts(x0, x1, y0, y1);
  b.x1 = vpaddq_s32(vpaddlq_s16(x0), vpaddlq_s16(x1));
  b.y1 = vpaddq_s32(vpaddlq_s16(y0), vpaddlq_s16(y1));
  return b;
}

// Sums of the window [start, start + 8), scalar.
inline void windowAt(const int16_t* ix, const int16_t* iy, int32_t start, int32_t u,
                     int32_t* const out[kTensorSums]) {
  int32_t xx = 0, yy = 0, xy = 0, x1 = 0, y1 = 0;
  for (int32_t x = start; x < start + 8; ++x) {
    const int32_t gx = ix[x], gy = iy[x];
    xx += gx * gx;
    yy += gy * gy;
    xy += gx * gy;
    x1 += gx;
    y1 += gy;
  }
  out[0][u] = xx;
  out[1][u] = yy;
  out[2][u] = xy;
  out[3][u] = x1;
  out[4][u] = y1;
}

inline void store4(int32_t* const out[kTensorSums], int32_t u, int32x4_t xx, int32x4_t yy,
                   int32x4_t xy, int32x4_t x1, int32x4_t y1) {
  vst1q_s32(out[0] + u, xx);
  vst1q_s32(out[1] + u, yy);
  vst1q_s32(out[2] + u, xy);
  vst1q_s32(out[3] + u, x1);
  vst1q_s32(out[4] + u, y1);
}

}  // namespace

void neon::tensorRowSums(const int16_t* ix, const int16_t* iy, int32_t ps, int32_t s, int32_t nx,
                         int32_t* const out[kTensorSums]) {
  if (ps != 8 || (s != 4 && s != 8)) {
    ref::tensorRowSums(ix, iy, ps, s, nx, out);
    return;
  }
  const int32_t end = (nx - 1) * s + 8;  // pixels the row may read
  int32_t u = 0;
  if (s == 4) {
    // Window u is block u + block u + 1; four windows need blocks u .. u + 4.
    if (16 <= end) {
      Blocks cur = blocksAt(ix, iy);
      for (; u + 4 < nx && 4 * (u + 4) + 16 <= end; u += 4) {
        const Blocks next = blocksAt(ix + 4 * (u + 4), iy + 4 * (u + 4));
        store4(out, u, vaddq_s32(cur.xx, vextq_s32(cur.xx, next.xx, 1)),
               vaddq_s32(cur.yy, vextq_s32(cur.yy, next.yy, 1)),
               vaddq_s32(cur.xy, vextq_s32(cur.xy, next.xy, 1)),
               vaddq_s32(cur.x1, vextq_s32(cur.x1, next.x1, 1)),
               vaddq_s32(cur.y1, vextq_s32(cur.y1, next.y1, 1)));
        cur = next;
      }
    }
  } else {
    // Window u is blocks 2u and 2u + 1; four windows are 32 pixels.
    for (; u + 4 <= nx; u += 4) {
      const Blocks a = blocksAt(ix + 8 * u, iy + 8 * u);
      const Blocks b = blocksAt(ix + 8 * u + 16, iy + 8 * u + 16);
      store4(out, u, vpaddq_s32(a.xx, b.xx), vpaddq_s32(a.yy, b.yy), vpaddq_s32(a.xy, b.xy),
             vpaddq_s32(a.x1, b.x1), vpaddq_s32(a.y1, b.y1));
    }
  }
  for (; u < nx; ++u) windowAt(ix, iy, u * s, u, out);
}

}  // namespace dis
