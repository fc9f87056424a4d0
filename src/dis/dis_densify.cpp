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

inline uint32_t floatToBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Both Newton-Raphson terms are 2 - d * x rounded once, as if d * x and the difference were
// exact (they are in double precision); they are computed here without double so that rows of
// them vectorise at full float width.
//
// First step, x the 9-bit estimate: d splits into dh (its top 12 significant bits) and
// dl = d - dh (the other 12). dh * x and dl * x have at most 21 significant bits, so both are
// exact; 2 - dh * x is exact too (it lies within 1/128 of 1 and is a multiple of the last bit
// of dh * x). One subtraction then rounds the exact value once.
inline float firstNewtonTerm(float d, float x) {
  const float dh = bitsToFloat(floatToBits(d) & 0xFFFFF000u);
  const float dl = d - dh;
  return (2.0f - dh * x) - dl * x;
}

// Second step, x from the first step: |1 - d * x| < 2^-16 over the whole domain. With md, mx
// the 24-bit significands of d and x, d * x = md * mx * 2^(ed + ex - 46), and md * mx is
// within 2^31 of 2^46 (ed + ex = 0) or of 2^47 (ed + ex = -1): the low 32 bits of md * mx
// give the exact distance to it, D = (1 - d * x) * 2^47 as a signed 32-bit number. The result
// 1 + D * 2^-47 is then rounded to nearest, ties to even, in integer arithmetic: in steps of
// 2^-24 (2^23 units of D) below 1, of 2^-23 (2^24 units) from 1 up.
inline float secondNewtonTerm(float d, float x) {
  const uint32_t bd = floatToBits(d), bx = floatToBits(x);
  const uint32_t md = (bd & 0x7FFFFFu) | 0x800000u, mx = (bx & 0x7FFFFFu) | 0x800000u;
  const uint32_t low = md * mx;
  const bool nearLow = ((bd >> 23) & 0xFFu) + ((bx >> 23) & 0xFFu) == 254u;
  const int32_t dist = static_cast<int32_t>(nearLow ? low << 1 : low);
  const bool below = dist > 0;
  const uint32_t g = below ? static_cast<uint32_t>(dist) : 0u - static_cast<uint32_t>(dist);
  const uint32_t shift = below ? 23u : 24u;
  // Adding half a step less one, plus the parity of the truncated count, rounds ties to even.
  const uint32_t steps = (g + ((1u << (shift - 1u)) - 1u) + ((g >> shift) & 1u)) >> shift;
  return bitsToFloat(below ? (127u << 23) - steps : (127u << 23) + steps);
}

inline float refined(float d) {
  float x = estimate(d);
  x = firstNewtonTerm(d, x) * x;
  x = secondNewtonTerm(d, x) * x;
  return x;
}

// Pixels of a row handled together: the block's sums and patch columns live in local arrays.
constexpr int32_t kBlock = 64;

// Two neighbouring bytes of I1 as one 32-bit word: the low byte is the left pixel.
inline uint32_t loadWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap32(w);
#endif
  return w;
}

// Bilinear samples of I1 for the lanes of a block, in three passes that each vectorise: the
// clamped positions (offset of the top-left neighbour and the two fractions), the neighbours
// as one 32-bit word per row (two loads per lane from an offset table, which the compiler
// turns into vector element loads), and the interpolation. The word starting at the left
// neighbour reaches two bytes past it, so a sample in the last two columns of the last row
// reads up to two bytes after the plane's last pixel.
struct Samples {
  int32_t offset[kBlock];
  float fx[kBlock];
  float fy[kBlock];
  uint32_t top[kBlock];
  uint32_t bottom[kBlock];
};

struct Sampler {
  const uint8_t* i1;
  int32_t stride;
  float maxX;
  float maxY;

  // Position of pixel (xf, yf) displaced by (u, v), into lane i of `out`.
  void place(float xf, float yf, float u, float v, int32_t i, Samples& out) const {
    const float px = std::min(std::max(xf + u, 0.0f), maxX);
    const float py = std::min(std::max(yf + v, 0.0f), maxY);
    const int32_t xi = static_cast<int32_t>(px), yi = static_cast<int32_t>(py);
    out.fx[i] = px - static_cast<float>(xi);
    out.fy[i] = py - static_cast<float>(yi);
    out.offset[i] = yi * stride + xi;
  }

  void gather(int32_t n, Samples& s) const {
    for (int32_t i = 0; i < n; ++i) {
      s.top[i] = loadWord(i1 + s.offset[i]);
      s.bottom[i] = loadWord(i1 + s.offset[i] + stride);
    }
  }
};

// max(|warped - ref|, 1) of lane i.
inline float mismatch(const Samples& s, int32_t i, float ref) {
  const float fx = s.fx[i], fy = s.fy[i];
  // Through int32: the vector units convert signed integers only.
  const float p00 = static_cast<float>(static_cast<int32_t>(s.top[i] & 0xFFu));
  const float p01 = static_cast<float>(static_cast<int32_t>((s.top[i] >> 8) & 0xFFu));
  const float p10 = static_cast<float>(static_cast<int32_t>(s.bottom[i] & 0xFFu));
  const float p11 = static_cast<float>(static_cast<int32_t>((s.bottom[i] >> 8) & 0xFFu));
  const float gx = 1.0f - fx, gy = 1.0f - fy;
  const float warped = (((gx * gy) * p00 + (fx * gy) * p01) + (gx * fy) * p10) + (fx * fy) * p11;
  return std::max(std::fabs(warped - ref), 1.0f);
}

}  // namespace

float reciprocalEstimate(float d) { return estimate(d); }

float refinedReciprocal(float d) { return refined(d); }

DIS_CPU_CLONES void densifyAccumulateRow_ref(const DensifyLevel& lv, int32_t y, int32_t e,
                                             int32_t f, float* xSum, float* ySum, float* wSum) {
  const Sampler sampler{lv.i1, lv.i1Stride, static_cast<float>(lv.width - 1) - 0.001f,
                        static_cast<float>(lv.height - 1) - 0.001f};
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
    const uint8_t* ref = i0row + x0;
    // The block's sums live in local arrays while the patches are added (a lane's choice of
    // keeping or updating its sum then compiles to a select), and go back at the end.
    float xs[kBlock], ys[kBlock], ws[kBlock];
    for (int32_t i = 0; i < n; ++i) {
      xs[i] = xSum[x0 + i];
      ys[i] = ySum[x0 + i];
      ws[i] = wSum[x0 + i];
    }
    float ua[kBlock], va[kBlock], ub[kBlock], vb[kBlock];
    Samples a, b;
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
          ua[i] = sxr[c0];
          va[i] = syr[c0];
          ub[i] = sxr[c1];
          vb[i] = syr[c1];
        }
        for (int32_t i = 0; i < n; ++i) {
          const float xf = static_cast<float>(x0 + i);
          sampler.place(xf, yf, ua[i], va[i], i, a);
          sampler.place(xf, yf, ub[i], vb[i], i, b);
        }
        sampler.gather(n, a);
        sampler.gather(n, b);
        for (int32_t i = 0; i < n; ++i) {
          const bool has = 2 * j + 1 < count[i];
          const float r = static_cast<float>(ref[i]);
          const float w0 = refined(mismatch(a, i, r)), w1 = refined(mismatch(b, i, r));
          const float tx = w0 * ua[i] + w1 * ub[i];
          const float ty = w0 * va[i] + w1 * vb[i];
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
          ua[i] = sxr[c];
          va[i] = syr[c];
        }
        for (int32_t i = 0; i < n; ++i) {
          sampler.place(static_cast<float>(x0 + i), yf, ua[i], va[i], i, a);
        }
        sampler.gather(n, a);
        for (int32_t i = 0; i < n; ++i) {
          const bool has = (count[i] & 1) != 0;
          const float w = 1.0f / mismatch(a, i, static_cast<float>(ref[i]));
          const float nxs = xs[i] + w * ua[i], nys = ys[i] + w * va[i], nws = ws[i] + w;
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
