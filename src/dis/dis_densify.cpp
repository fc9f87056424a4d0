// Densification: reference row routines, the reciprocal estimate and the stripe body.
#include "dis_densify.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dis_cpu_clones.h"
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

// The same 8 fraction bits computed instead of looked up, so that whole rows of estimates
// vectorise: 2^19 / a for an odd a below 1024 is never within 2^-10 of an integer, far more
// than the rounding error of the float quotient, so truncating it gives the integer quotient.
constexpr uint32_t estimateBits(uint32_t index) {
  const int32_t b = static_cast<int32_t>(524288.0f / static_cast<float>(513 + 2 * index));
  return static_cast<uint32_t>((b + 1) / 2) & 0xFFu;
}
constexpr bool estimateMatchesTable() {
  for (uint32_t i = 0; i < 256; ++i) {
    if (estimateBits(i) != kEstimate.v[i]) return false;
  }
  return true;
}
static_assert(estimateMatchesTable(), "computed reciprocal estimate differs from the table");

inline float bitsToFloat(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

inline float estimate(float d) {
  uint32_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  const uint32_t sign = bits & 0x80000000u;
  const uint32_t exponent = (bits >> 23) & 0xFFu;
  const uint32_t resultExponent = 253u - exponent;
  return bitsToFloat(sign | (resultExponent << 23) | (estimateBits((bits >> 15) & 0xFFu) << 15));
}

// 2 - d * x rounded once: d * x is exact in double and, with x within 1/256 of 1 / d, so is
// the difference, leaving the conversion to float as the only rounding.
inline float newtonTerm(float d, float x) {
  return static_cast<float>(2.0 - static_cast<double>(d) * static_cast<double>(x));
}

inline float refined(float d) {
  float x = estimate(d);
  x = newtonTerm(d, x) * x;
  x = newtonTerm(d, x) * x;
  return x;
}

// Pixels of a row handled together: every step below is a loop over this many lanes.
constexpr int32_t kBlock = 64;

// Samples of one patch displacement per lane.
struct LaneFlow {
  float u[kBlock];
  float v[kBlock];
};

// m = max(|warped - ref|, 1) for lanes i < n at pixels (x0 + i, y) displaced by (u, v): the
// clamped positions and weights are computed for all lanes, the four neighbours are gathered
// in a scalar loop, and the interpolation again runs over all lanes.
void mismatch(const DensifyLevel& lv, int32_t x0, int32_t n, float yf, const LaneFlow& d,
              const float* ref, float* m) {
  const float maxX = static_cast<float>(lv.width - 1) - 0.001f;
  const float maxY = static_cast<float>(lv.height - 1) - 0.001f;
  float fx[kBlock], fy[kBlock];
  int32_t offset[kBlock];
  for (int32_t i = 0; i < n; ++i) {
    const float px = std::min(std::max(static_cast<float>(x0 + i) + d.u[i], 0.0f), maxX);
    const float py = std::min(std::max(yf + d.v[i], 0.0f), maxY);
    const int32_t xi = static_cast<int32_t>(px), yi = static_cast<int32_t>(py);
    fx[i] = px - static_cast<float>(xi);
    fy[i] = py - static_cast<float>(yi);
    offset[i] = yi * lv.i1Stride + xi;
  }
  uint8_t p00[kBlock], p01[kBlock], p10[kBlock], p11[kBlock];
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* r0 = lv.i1 + offset[i];
    p00[i] = r0[0];
    p01[i] = r0[1];
    p10[i] = r0[lv.i1Stride];
    p11[i] = r0[lv.i1Stride + 1];
  }
  for (int32_t i = 0; i < n; ++i) {
    const float gx = 1.0f - fx[i], gy = 1.0f - fy[i];
    const float warped =
        (((gx * gy) * static_cast<float>(p00[i]) + (fx[i] * gy) * static_cast<float>(p01[i])) +
         (gx * fy[i]) * static_cast<float>(p10[i])) +
        (fx[i] * fy[i]) * static_cast<float>(p11[i]);
    m[i] = std::max(std::fabs(warped - ref[i]), 1.0f);
  }
}

}  // namespace

float reciprocalEstimate(float d) { return estimate(d); }

float refinedReciprocal(float d) { return refined(d); }

DIS_CPU_CLONES void densifyAccumulateRow_ref(const DensifyLevel& lv, int32_t y, int32_t e,
                                             int32_t f, float* xSum, float* ySum, float* wSum) {
  const float yf = static_cast<float>(y);
  const uint8_t* i0row = lv.i0 + static_cast<intptr_t>(y) * lv.i0Stride;
  CoverRange cols;
  for (int32_t x0 = 0; x0 < lv.width; x0 += kBlock) {
    const int32_t n = std::min(kBlock, lv.width - x0);
    // Patch columns [first, first + count) of every pixel of the block.
    int32_t first[kBlock], count[kBlock];
    int32_t maxCount = 0, singles = 0;
    for (int32_t i = 0; i < n; ++i) {
      cols.advance(x0 + i, lv.ps, lv.s, lv.width);
      first[i] = cols.first;
      count[i] = cols.last - cols.first + 1;
      maxCount = std::max(maxCount, count[i]);
      singles |= count[i] & 1;
    }
    float ref[kBlock];
    for (int32_t i = 0; i < n; ++i) ref[i] = static_cast<float>(i0row[x0 + i]);
    // The block's sums live in local arrays while the patches are added (a lane's choice of
    // keeping or updating its sum then compiles to a select), and go back at the end.
    float xs[kBlock], ys[kBlock], ws[kBlock];
    for (int32_t i = 0; i < n; ++i) {
      xs[i] = xSum[x0 + i];
      ys[i] = ySum[x0 + i];
      ws[i] = wSum[x0 + i];
    }
    LaneFlow a, b;
    float ma[kBlock], mb[kBlock];
    for (int32_t k = e; k <= f; ++k) {
      const float* sxr = lv.sx + static_cast<intptr_t>(k) * lv.nx;
      const float* syr = lv.sy + static_cast<intptr_t>(k) * lv.nx;
      // Pair j of a pixel: columns first + 2j and first + 2j + 1, when both cover it. Lanes
      // without that pair sample their first column and leave their sums alone.
      for (int32_t j = 0; 2 * j + 1 < maxCount; ++j) {
        for (int32_t i = 0; i < n; ++i) {
          const bool has = 2 * j + 1 < count[i];
          const int32_t c0 = has ? first[i] + 2 * j : first[i];
          const int32_t c1 = has ? c0 + 1 : c0;
          a.u[i] = sxr[c0];
          a.v[i] = syr[c0];
          b.u[i] = sxr[c1];
          b.v[i] = syr[c1];
        }
        mismatch(lv, x0, n, yf, a, ref, ma);
        mismatch(lv, x0, n, yf, b, ref, mb);
        for (int32_t i = 0; i < n; ++i) {
          const bool has = 2 * j + 1 < count[i];
          const float w0 = refined(ma[i]), w1 = refined(mb[i]);
          const float tx = w0 * a.u[i] + w1 * b.u[i];
          const float ty = w0 * a.v[i] + w1 * b.v[i];
          const float tw = w0 + w1;
          // Sums computed for every lane and kept where the pair exists: a plain select.
          const float nxs = xs[i] + tx, nys = ys[i] + ty, nws = ws[i] + tw;
          xs[i] = has ? nxs : xs[i];
          ys[i] = has ? nys : ys[i];
          ws[i] = has ? nws : ws[i];
        }
      }
      // The last column of an odd count enters alone, weighted by a true division.
      if (singles != 0) {
        for (int32_t i = 0; i < n; ++i) {
          const int32_t c = first[i] + count[i] - 1;
          a.u[i] = sxr[c];
          a.v[i] = syr[c];
        }
        mismatch(lv, x0, n, yf, a, ref, ma);
        for (int32_t i = 0; i < n; ++i) {
          const bool has = (count[i] & 1) != 0;
          const float w = 1.0f / ma[i];
          const float nxs = xs[i] + w * a.u[i], nys = ys[i] + w * a.v[i], nws = ws[i] + w;
          xs[i] = has ? nxs : xs[i];
          ys[i] = has ? nys : ys[i];
          ws[i] = has ? nws : ws[i];
        }
      }
    }
    for (int32_t i = 0; i < n; ++i) {
      xSum[x0 + i] = xs[i];
      ySum[x0 + i] = ys[i];
      wSum[x0 + i] = ws[i];
    }
  }
}

DIS_CPU_CLONES void densifyFinishRow_ref(const float* xSum, const float* ySum, const float* wSum,
                                         int32_t width, float* ux, float* uy) {
  const int32_t blocks = width & ~3;
  for (int32_t x = 0; x < blocks; ++x) {
    const float r = refined(wSum[x]);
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
