// Densification: reference row routines, the reciprocal estimate and the stripe body.
#include "dis_densify.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dru_log.h"

namespace dis {
namespace {

// Estimates of 1 / (a + 0.5) / 512 for the 9-bit significands a = 256 .. 511, as 8 fraction
// bits of the result significand.
struct EstimateTable {
  uint8_t v[256];
  constexpr EstimateTable() : v() {
    for (int32_t i = 0; i < 256; ++i) {
      const int32_t a = (256 + i) * 2 + 1;
      const int32_t b = (1 << 19) / a;
      v[i] = static_cast<uint8_t>(((b + 1) / 2) & 0xFF);
    }
  }
};
constexpr EstimateTable kEstimate;

inline float bitsToFloat(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// 2 - d * x rounded once: d * x is exact in double and, with x within 1/256 of 1 / d, so is
// the difference, leaving the conversion to float as the only rounding.
inline float newtonTerm(float d, float x) {
  return static_cast<float>(2.0 - static_cast<double>(d) * static_cast<double>(x));
}

inline float sampleBilinear(const DensifyLevel& lv, float px, float py) {
  const int32_t xi = static_cast<int32_t>(px), yi = static_cast<int32_t>(py);
  const float fx = px - static_cast<float>(xi), fy = py - static_cast<float>(yi);
  const uint8_t* r0 = lv.i1 + static_cast<intptr_t>(yi) * lv.i1Stride + xi;
  const uint8_t* r1 = r0 + lv.i1Stride;
  return (((1.0f - fx) * (1.0f - fy)) * static_cast<float>(r0[0]) +
          (fx * (1.0f - fy)) * static_cast<float>(r0[1])) +
         ((1.0f - fx) * fy) * static_cast<float>(r1[0]) + (fx * fy) * static_cast<float>(r1[1]);
}

}  // namespace

float reciprocalEstimate(float d) {
  uint32_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  const uint32_t sign = bits & 0x80000000u;
  const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFF);
  const uint32_t index = (bits >> 15) & 0xFF;
  const uint32_t resultExponent = static_cast<uint32_t>(253 - exponent);
  return bitsToFloat(sign | (resultExponent << 23) |
                     (static_cast<uint32_t>(kEstimate.v[index]) << 15));
}

float refinedReciprocal(float d) {
  float x = reciprocalEstimate(d);
  x = newtonTerm(d, x) * x;
  x = newtonTerm(d, x) * x;
  return x;
}

void densifyAccumulateRow_ref(const DensifyLevel& lv, int32_t y, int32_t e, int32_t f, float* xSum,
                              float* ySum, float* wSum) {
  const float maxX = static_cast<float>(lv.width - 1) - 0.001f;
  const float maxY = static_cast<float>(lv.height - 1) - 0.001f;
  const float yf = static_cast<float>(y);
  const uint8_t* i0row = lv.i0 + static_cast<intptr_t>(y) * lv.i0Stride;
  CoverRange cols;
  for (int32_t x = 0; x < lv.width; ++x) {
    cols.advance(x, lv.ps, lv.s, lv.width);
    const float xf = static_cast<float>(x);
    const float ref = static_cast<float>(i0row[x]);
    auto weightOf = [&](float u, float v, float* m) {
      const float px = std::min(std::max(xf + u, 0.0f), maxX);
      const float py = std::min(std::max(yf + v, 0.0f), maxY);
      *m = std::max(std::fabs(sampleBilinear(lv, px, py) - ref), 1.0f);
    };
    float xs = xSum[x], ys = ySum[x], ws = wSum[x];
    for (int32_t k = e; k <= f; ++k) {
      const float* sxr = lv.sx + static_cast<intptr_t>(k) * lv.nx;
      const float* syr = lv.sy + static_cast<intptr_t>(k) * lv.nx;
      int32_t c = cols.first;
      for (; c + 1 <= cols.last; c += 2) {
        float m0, m1;
        weightOf(sxr[c], syr[c], &m0);
        weightOf(sxr[c + 1], syr[c + 1], &m1);
        const float w0 = refinedReciprocal(m0), w1 = refinedReciprocal(m1);
        xs += w0 * sxr[c] + w1 * sxr[c + 1];
        ys += w0 * syr[c] + w1 * syr[c + 1];
        ws += w0 + w1;
      }
      if (c <= cols.last) {
        float m;
        weightOf(sxr[c], syr[c], &m);
        const float w = 1.0f / m;
        xs += w * sxr[c];
        ys += w * syr[c];
        ws += w;
      }
    }
    xSum[x] = xs;
    ySum[x] = ys;
    wSum[x] = ws;
  }
}

void densifyFinishRow_ref(const float* xSum, const float* ySum, const float* wSum, int32_t width,
                          float* ux, float* uy) {
  const int32_t blocks = width & ~3;
  for (int32_t x = 0; x < blocks; ++x) {
    const float r = refinedReciprocal(wSum[x]);
    ux[x] = xSum[x] * r;
    uy[x] = ySum[x] * r;
  }
  for (int32_t x = blocks; x < width; ++x) {
    ux[x] = xSum[x] / wSum[x];
    uy[x] = ySum[x] / wSum[x];
  }
}

int32_t DensificationBody::operator()(int32_t firstStripe, int32_t endStripe) const {
  const int32_t h = level.height, w = level.width;
  const int32_t y0 = std::min(h, firstStripe * stripeHeight);
  const int32_t y1 = std::min(h, endStripe * stripeHeight);
  if (y0 >= y1) return 0;
  float* rows[3] = {};
  for (int32_t i = 0; i < 3; ++i) {
    rows[i] = static_cast<float*>(
        druMemAlloc(memHandle, static_cast<uint32_t>(4 * w), 0, 0, "operator()", __LINE__));
    if (rows[i] == nullptr) {
      DRU_LOG_PTR(rows[i]);
      for (int32_t k = 0; k < i; ++k) druMemFree(memHandle, rows[k]);
      return 0;
    }
  }
  CoverRange patchRows;
  for (int32_t y = 0; y < y0; ++y) patchRows.advance(y, level.ps, level.s, h);
  for (int32_t y = y0; y < y1; ++y) {
    patchRows.advance(y, level.ps, level.s, h);
    for (int32_t i = 0; i < 3; ++i) std::memset(rows[i], 0, sizeof(float) * static_cast<size_t>(w));
    densifyAccumulateRow(level, y, patchRows.first, patchRows.last, rows[0], rows[1], rows[2]);
    densifyFinishRow(
        rows[0], rows[1], rows[2], w,
        reinterpret_cast<float*>(ux->data[0] + static_cast<intptr_t>(y) * ux->stride[0]),
        reinterpret_cast<float*>(uy->data[0] + static_cast<intptr_t>(y) * uy->stride[0]));
  }
  for (int32_t i = 0; i < 3; ++i) druMemFree(memHandle, rows[i]);
  return 0;
}

}  // namespace dis
