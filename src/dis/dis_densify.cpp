// Densification: reference row routines, the reciprocal estimate and the stripe body.
#include "dis_densify.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dis_cpu_clones.h"
#include "dis_cpu_features.h"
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
// vectorise. The table's (2^19 / a + 1) / 2 in integers is round(2^18 / a), 2^18 / a being
// never within 2^-11 of a half-integer for an odd a below 1024, far more than the rounding
// error of the float quotient; adding 1.5 * 2^23 rounds the quotient to an integer, left in
// the low bits of the sum (the binade [2^23, 2^24) has a unit step). The quotient lies in
// [256, 511]: its leading bit is the result's implicit one.
constexpr float kRoundShift = 12582912.0f;
constexpr float roundedQuotient(float a) { return 262144.0f / a + kRoundShift; }
constexpr bool estimateMatchesTable() {
  for (uint32_t i = 0; i < 256; ++i) {
    const float q = roundedQuotient(static_cast<float>(513 + 2 * i)) - kRoundShift;
    if (q < 256.0f || q > 511.0f || static_cast<float>(static_cast<int32_t>(q)) != q ||
        (static_cast<uint32_t>(q) & 0xFFu) != kEstimate.v[i]) {
      return false;
    }
  }
  return true;
}
static_assert(estimateMatchesTable(), "computed reciprocal estimate differs from the table");

inline float bitsToFloat(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

inline uint32_t floatToBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// The estimate without its sign: the divisor a = 513 + 2 * index of the top 8 fraction bits is
// built as a float (512 with the fraction bits (2 * index + 1) / 512), and the result exponent
// 253 - e and the 8 fraction bits of the quotient q are assembled as ((252 - e) << 23) +
// (q << 15), the leading bit of q adding the missing one to the exponent. The bits of the
// rounded sum are 0x4B400000 + q, and shifted left by 15 only q << 15 remains of them.
inline uint32_t estimateMagnitudeBits(uint32_t bits) {
  const float a = bitsToFloat((bits & 0x007F8000u) | 0x44004000u);
  return (0x7E000000u - (bits & 0x7F800000u)) + (floatToBits(roundedQuotient(a)) << 15);
}

inline float estimate(float d) {
  const uint32_t bits = floatToBits(d);
  return bitsToFloat((bits & 0x80000000u) | estimateMagnitudeBits(bits));
}

// The same for d > 0.
inline float estimatePositive(float d) {
  return bitsToFloat(estimateMagnitudeBits(floatToBits(d)));
}

// A Newton-Raphson step x <- x * (2 - d * x) with the inner term 2 - d * x rounded once, as the
// AArch64 reciprocal step computes it: std::fma rounds the exact value once. The row routines
// are built for x86-64-v3 (DIS_CPU_CLONES), where it is one instruction.
inline float newtonStep(float d, float x) { return std::fma(-d, x, 2.0f) * x; }

inline float refined(float d) { return newtonStep(d, newtonStep(d, estimate(d))); }

inline float refinedPositive(float d) { return newtonStep(d, newtonStep(d, estimatePositive(d))); }

constexpr int32_t kBlock = kDensifyBlock;

// Two neighbouring bytes of I1 as one 32-bit word: the low byte is the left pixel.
inline uint32_t loadWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap32(w);
#endif
  return w;
}

// The planes of one column of a slot in a block of an expanded patch row.
struct ColumnPlanes {
  const int32_t* xi;
  const float* fx;
  const float* u;
  const float* v;
  explicit ColumnPlanes(const float* p)
      : xi(reinterpret_cast<const int32_t*>(p)),
        fx(p + kBlock),
        u(p + 2 * kBlock),
        v(p + 3 * kBlock) {}
};

// Bilinear samples of I1 for the lanes of a block, in three passes that each vectorise: the
// vertical positions (offset of the top-left neighbour and the vertical fraction), the
// neighbours as one 32-bit word per row (two loads per lane from an offset table, which the
// compiler turns into gathers), and the interpolation. The word starting at the left neighbour
// reaches two bytes past it, so a sample in the last two columns of the last row reads up to
// two bytes after the plane's last pixel.
struct Samples {
  int32_t offset[kBlock];
  float fy[kBlock];
  uint32_t top[kBlock];
  uint32_t bottom[kBlock];
};

struct Sampler {
  const uint8_t* i1;
  int32_t stride;
  float maxY;

  void place(float yf, const ColumnPlanes& c, int32_t lo, int32_t hi, Samples& out) const {
    for (int32_t i = lo; i < hi; ++i) {
      const float py = std::min(std::max(yf + c.v[i], 0.0f), maxY);
      const int32_t yi = static_cast<int32_t>(py);
      out.fy[i] = py - static_cast<float>(yi);
      out.offset[i] = yi * stride + c.xi[i];
    }
  }

  void gather(int32_t lo, int32_t hi, Samples& s) const {
    for (int32_t i = lo; i < hi; ++i) {
      s.top[i] = loadWord(i1 + s.offset[i]);
      s.bottom[i] = loadWord(i1 + s.offset[i] + stride);
    }
  }
};

// max(|warped - ref|, 1) of lane i.
inline float mismatch(const Samples& s, const ColumnPlanes& c, int32_t i, float ref) {
  const float fx = c.fx[i], fy = s.fy[i];
  // Through int32: the vector units convert signed integers only.
  const float p00 = static_cast<float>(static_cast<int32_t>(s.top[i] & 0xFFu));
  const float p01 = static_cast<float>(static_cast<int32_t>((s.top[i] >> 8) & 0xFFu));
  const float p10 = static_cast<float>(static_cast<int32_t>(s.bottom[i] & 0xFFu));
  const float p11 = static_cast<float>(static_cast<int32_t>((s.bottom[i] >> 8) & 0xFFu));
  const float gx = 1.0f - fx, gy = 1.0f - fy;
  const float warped = (((gx * gy) * p00 + (fx * gy) * p01) + (gx * fy) * p10) + (fx * fy) * p11;
  return std::max(std::fabs(warped - ref), 1.0f);
}

// The sums of one block while its patches are added: a lane's choice of keeping or updating
// its sum then compiles to a select.
struct BlockSums {
  float xs[kBlock];
  float ys[kBlock];
  float ws[kBlock];
  float ref[kBlock];
  const int32_t* count;  // the block's patch column counts

  // Lane i's sums plus (tx, ty, tw) where `has`, else unchanged: the sums are computed for
  // every lane and the choice is a plain select.
  void addWhere(int32_t i, bool has, float tx, float ty, float tw) {
    const float nxs = xs[i] + tx, nys = ys[i] + ty, nws = ws[i] + tw;
    xs[i] = has ? nxs : xs[i];
    ys[i] = has ? nys : ys[i];
    ws[i] = has ? nws : ws[i];
  }
};

// Adds pair slot `pair` of one patch row to the lanes of [lo, hi) that have it.
inline void addPair(const Sampler& sampler, float yf, const float* slot, int32_t pair, int32_t lo,
                    int32_t hi, BlockSums& b) {
  const ColumnPlanes ca(slot), cb(slot + 4 * kBlock);
  Samples a, s;
  sampler.place(yf, ca, lo, hi, a);
  sampler.place(yf, cb, lo, hi, s);
  sampler.gather(lo, hi, a);
  sampler.gather(lo, hi, s);
  // The weights of both columns in a loop of their own: the refinement is kept apart from the
  // sampling, which schedules better.
  float w[2][kBlock];
  for (int32_t i = lo; i < hi; ++i) {
    w[0][i] = mismatch(a, ca, i, b.ref[i]);
    w[1][i] = mismatch(s, cb, i, b.ref[i]);
  }
  for (int32_t i = lo; i < hi; ++i) {
    // The mismatches are at least 1.
    w[0][i] = refinedPositive(w[0][i]);
    w[1][i] = refinedPositive(w[1][i]);
  }
  for (int32_t i = lo; i < hi; ++i) {
    const bool has = 2 * pair + 1 < b.count[i];
    const float w0 = w[0][i], w1 = w[1][i];
    const float tx = w0 * ca.u[i] + w1 * cb.u[i];
    const float ty = w0 * ca.v[i] + w1 * cb.v[i];
    const float tw = w0 + w1;
    b.addWhere(i, has, tx, ty, tw);
  }
}

// Adds the single slot of one patch row (the last column of an odd count), weighted by a true
// division, to the lanes of [lo, hi) that have it.
inline void addSingle(const Sampler& sampler, float yf, const float* slot, int32_t lo, int32_t hi,
                      BlockSums& b) {
  const ColumnPlanes c(slot);
  Samples a;
  sampler.place(yf, c, lo, hi, a);
  sampler.gather(lo, hi, a);
  for (int32_t i = lo; i < hi; ++i) {
    const bool has = (b.count[i] & 1) != 0;
    const float w = 1.0f / mismatch(a, c, i, b.ref[i]);
    b.addWhere(i, has, w * c.u[i], w * c.v[i], w);
  }
}

// Writes the planes of one slot column for a block: the column of lane i is cols[i].
inline void expandColumn(const DensifyLevel& lv, const float* sxr, const float* syr,
                         const int32_t* cols, int32_t x0, int32_t lo, int32_t hi, float* out) {
  const float maxX = static_cast<float>(lv.width - 1) - 0.001f;
  int32_t* xi = reinterpret_cast<int32_t*>(out);
  for (int32_t i = lo; i < hi; ++i) {
    const float u = sxr[cols[i]], v = syr[cols[i]];
    const float px = std::min(std::max(static_cast<float>(x0 + i) + u, 0.0f), maxX);
    const int32_t x = static_cast<int32_t>(px);
    xi[i] = x;
    out[kBlock + i] = px - static_cast<float>(x);
    out[2 * kBlock + i] = u;
    out[3 * kBlock + i] = v;
  }
}

}  // namespace

float reciprocalEstimate(float d) { return estimate(d); }

float refinedReciprocal(float d) { return refined(d); }

void densifyColumnShape(const DensifyLevel& lv, int32_t* pairs, int32_t* single) {
  CoverRange cols;
  int32_t maxCount = 0, odd = 0;
  for (int32_t x = 0; x < lv.width; ++x) {
    cols.advance(x, lv.ps, lv.s, lv.width);
    const int32_t count = cols.last - cols.first + 1;
    maxCount = std::max(maxCount, count);
    odd |= count & 1;
  }
  *pairs = maxCount / 2;
  *single = odd;
}

void densifyFillColumns(const DensifyLevel& lv, DensifyColumns& c) {
  CoverRange cols;
  const int32_t slots = c.slots();
  for (int32_t b = 0; b < c.blocks; ++b) {
    uint8_t* lanes = c.lanes + 2 * static_cast<intptr_t>(b) * slots;
    for (int32_t j = 0; j < slots; ++j) {
      lanes[2 * j] = kBlock;
      lanes[2 * j + 1] = 0;
    }
    auto use = [&](int32_t slot, int32_t i) {
      lanes[2 * slot] = static_cast<uint8_t>(std::min<int32_t>(lanes[2 * slot], i & ~7));
      lanes[2 * slot + 1] =
          static_cast<uint8_t>(std::max<int32_t>(lanes[2 * slot + 1], (i + 8) & ~7));
    };
    for (int32_t i = 0; i < kBlock; ++i) {
      const int32_t x = b * kBlock + i;
      int32_t first = 0, count = 0;
      if (x < lv.width) {
        cols.advance(x, lv.ps, lv.s, lv.width);
        first = cols.first;
        count = cols.last - cols.first + 1;
        for (int32_t j = 0; 2 * j + 1 < count; ++j) use(j, i);
        if ((count & 1) != 0) use(c.pairs, i);
      }
      c.first[x] = first;
      c.count[x] = count;
    }
    for (int32_t j = 0; j < slots; ++j) {
      if (lanes[2 * j] > lanes[2 * j + 1]) lanes[2 * j] = lanes[2 * j + 1] = 0;
    }
  }
}

DIS_CPU_CLONES void densifyExpandPatchRow(const DensifyLevel& lv, const DensifyColumns& c,
                                          int32_t k, float* out) {
  const float* sxr = lv.sx + static_cast<intptr_t>(k) * lv.nx;
  const float* syr = lv.sy + static_cast<intptr_t>(k) * lv.nx;
  for (int32_t b = 0; b < c.blocks; ++b) {
    const int32_t x0 = b * kBlock;
    const int32_t* first = c.first + x0;
    const int32_t* count = c.count + x0;
    const uint8_t* lanes = c.lanes + 2 * static_cast<intptr_t>(b) * c.slots();
    int32_t c0[kBlock], c1[kBlock];
    for (int32_t j = 0; j < c.pairs; ++j) {
      const int32_t lo = lanes[2 * j], hi = lanes[2 * j + 1];
      for (int32_t i = lo; i < hi; ++i) {
        const bool has = 2 * j + 1 < count[i];
        c0[i] = has ? first[i] + 2 * j : first[i];
        c1[i] = has ? c0[i] + 1 : c0[i];
      }
      expandColumn(lv, sxr, syr, c0, x0, lo, hi, out);
      expandColumn(lv, sxr, syr, c1, x0, lo, hi, out + 4 * kBlock);
      out += 8 * kBlock;
    }
    if (c.single != 0) {
      const int32_t lo = lanes[2 * c.pairs], hi = lanes[2 * c.pairs + 1];
      for (int32_t i = lo; i < hi; ++i) {
        c0[i] = count[i] > 0 ? first[i] + count[i] - 1 : first[i];
      }
      expandColumn(lv, sxr, syr, c0, x0, lo, hi, out);
      out += 4 * kBlock;
    }
  }
}

DIS_CPU_CLONES void ref::densifyAccumulateRow(const DensifyLevel& lv, const DensifyColumns& c,
                                              const float* const* patchRows, int32_t rowCount,
                                              int32_t y, float* xSum, float* ySum, float* wSum) {
  const Sampler sampler{lv.i1, lv.i1Stride, static_cast<float>(lv.height - 1) - 0.001f};
  const float yf = static_cast<float>(y);
  const uint8_t* i0row = lv.i0 + static_cast<intptr_t>(y) * lv.i0Stride;
  const int32_t slots = c.slots(), blockFloats = c.blockFloats();
  BlockSums b;
  for (int32_t blk = 0; blk < c.blocks; ++blk) {
    const int32_t x0 = blk * kBlock;
    const int32_t n = std::min(kBlock, lv.width - x0);
    for (int32_t i = 0; i < n; ++i) {
      b.xs[i] = xSum[x0 + i];
      b.ys[i] = ySum[x0 + i];
      b.ws[i] = wSum[x0 + i];
      b.ref[i] = static_cast<float>(i0row[x0 + i]);
    }
    // Lanes past the width take part with zero sums and are never written back.
    for (int32_t i = n; i < kBlock; ++i) {
      b.xs[i] = 0.0f;
      b.ys[i] = 0.0f;
      b.ws[i] = 0.0f;
      b.ref[i] = 0.0f;
    }
    b.count = c.count + x0;
    const uint8_t* lanes = c.lanes + 2 * static_cast<intptr_t>(blk) * slots;
    for (int32_t r = 0; r < rowCount; ++r) {
      const float* slot = patchRows[r] + static_cast<intptr_t>(blk) * blockFloats;
      for (int32_t j = 0; j < c.pairs; ++j, slot += 8 * kBlock) {
        if (lanes[2 * j] < lanes[2 * j + 1]) {
          addPair(sampler, yf, slot, j, lanes[2 * j], lanes[2 * j + 1], b);
        }
      }
      const int32_t q = 2 * c.pairs;
      if (c.single != 0 && lanes[q] < lanes[q + 1]) {
        addSingle(sampler, yf, slot, lanes[q], lanes[q + 1], b);
      }
    }
    for (int32_t i = 0; i < n; ++i) {
      xSum[x0 + i] = b.xs[i];
      ySum[x0 + i] = b.ys[i];
      wSum[x0 + i] = b.ws[i];
    }
  }
}

DIS_CPU_CLONES void ref::densifyFinishRow(const float* xSum, const float* ySum, const float* wSum,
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

namespace {
void zeroRows(int32_t width, float* a, float* b, float* c) {
  for (float* row : {a, b, c}) std::memset(row, 0, sizeof(float) * static_cast<size_t>(width));
}
}  // namespace

void ref::densifyRow(const DensifyLevel& lv, const DensifyColumns& cols,
                     const float* const* patchRows, int32_t rowCount, int32_t y, float* xSum,
                     float* ySum, float* wSum, float* ux, float* uy) {
  zeroRows(lv.width, xSum, ySum, wSum);
  ref::densifyAccumulateRow(lv, cols, patchRows, rowCount, y, xSum, ySum, wSum);
  ref::densifyFinishRow(xSum, ySum, wSum, lv.width, ux, uy);
}

bool densifyByPatchesFits(const DensifyLevel& lv) {
  return lv.ps == 8 && lv.s >= 4 && lv.s <= 8 && lv.width >= 8 && lv.height >= 8;
}

namespace {

// max(|warped - ref|, 1) of pixel x of image row y sampled with the displacement (u, v), by the
// operations of the expanded rows' sampling.
inline float mismatchAt(const DensifyLevel& lv, int32_t x, float yf, float u, float v, float ref) {
  const float maxX = static_cast<float>(lv.width - 1) - 0.001f;
  const float maxY = static_cast<float>(lv.height - 1) - 0.001f;
  const float px = std::min(std::max(static_cast<float>(x) + u, 0.0f), maxX);
  const float py = std::min(std::max(yf + v, 0.0f), maxY);
  const int32_t xi = static_cast<int32_t>(px), yi = static_cast<int32_t>(py);
  const float fx = px - static_cast<float>(xi), fy = py - static_cast<float>(yi);
  const uint8_t* p = lv.i1 + static_cast<intptr_t>(yi) * lv.i1Stride + xi;
  const float p00 = p[0], p01 = p[1], p10 = p[lv.i1Stride], p11 = p[lv.i1Stride + 1];
  const float gx = 1.0f - fx, gy = 1.0f - fy;
  const float warped = (((gx * gy) * p00 + (fx * gy) * p01) + (gx * fy) * p10) + (fx * fy) * p11;
  return std::max(std::fabs(warped - ref), 1.0f);
}

}  // namespace

void ref::densifyRowByPatches(const DensifyLevel& lv, int32_t firstRow, int32_t rowCount, int32_t y,
                              float* const* work, float* ux, float* uy) {
  const int32_t w = lv.width, s = lv.s;
  const int32_t columns = (w - lv.ps) / s + 1;
  const float yf = static_cast<float>(y);
  const uint8_t* i0row = lv.i0 + static_cast<intptr_t>(y) * lv.i0Stride;
  for (int32_t r = 0; r < rowCount; ++r) {
    float* tx = work[3 * r];
    float* ty = work[3 * r + 1];
    float* tw = work[3 * r + 2];
    const intptr_t k = static_cast<intptr_t>(firstRow + r) * lv.nx;
    for (int32_t c = 0; c < columns; ++c) {
      const float u = lv.sx[k + c], v = lv.sy[k + c];
      const int32_t x0 = s * c;
      // Pixels [x0, shared) are in column c - 1 as well, [next, x0 + 8) in column c + 1.
      const int32_t shared = c > 0 ? x0 - s + lv.ps : x0;
      const int32_t next = c + 1 < columns ? x0 + s : w;
      const int32_t end = c + 1 < columns ? x0 + lv.ps : w;
      for (int32_t x = x0; x < end; ++x) {
        const float m = mismatchAt(lv, x, yf, u, v, static_cast<float>(i0row[x]));
        const bool inPair = x < shared || x >= next;
        const float wt = inPair ? refinedPositive(m) : 1.0f / m;
        const float ex = wt * u, ey = wt * v;
        if (x < shared) {
          tx[x] = tx[x] + ex;
          ty[x] = ty[x] + ey;
          tw[x] = tw[x] + wt;
        } else {
          tx[x] = ex;
          ty[x] = ey;
          tw[x] = wt;
        }
      }
    }
  }
  const int32_t blocks = w & ~3;
  for (int32_t x = 0; x < w; ++x) {
    float xs = 0.0f + work[0][x], ys = 0.0f + work[1][x], ws = 0.0f + work[2][x];
    if (rowCount > 1) {
      xs = xs + work[3][x];
      ys = ys + work[4][x];
      ws = ws + work[5][x];
    }
    if (x < blocks) {
      const float rw = refined(ws);
      ux[x] = xs * rw;
      uy[x] = ys * rw;
    } else {
      ux[x] = xs / ws;
      uy[x] = ys / ws;
    }
  }
}

#if defined(__x86_64__)
namespace {
bool useAvx2Rows() {
  static const bool kAvx2 = cpuHasAvx2Fma() && avx2::divisorsRoundExactly();
  return kAvx2;
}
}  // namespace

bool densifyByPatchesFast() { return useAvx2Rows(); }

namespace {
inline void densifyRowByPatchesHere(const DensifyLevel& lv, int32_t firstRow, int32_t rowCount,
                                    int32_t y, float* const* work, float* ux, float* uy) {
  avx2::densifyRowByPatches(lv, firstRow, rowCount, y, work, ux, uy);
}
}  // namespace

void densifyAccumulateRow(const DensifyLevel& lv, const DensifyColumns& cols,
                          const float* const* patchRows, int32_t rowCount, int32_t y, float* xSum,
                          float* ySum, float* wSum) {
  if (useAvx2Rows()) {
    avx2::densifyAccumulateRow(lv, cols, patchRows, rowCount, y, xSum, ySum, wSum);
  } else {
    ref::densifyAccumulateRow(lv, cols, patchRows, rowCount, y, xSum, ySum, wSum);
  }
}

void densifyRow(const DensifyLevel& lv, const DensifyColumns& cols, const float* const* patchRows,
                int32_t rowCount, int32_t y, float* xSum, float* ySum, float* wSum, float* ux,
                float* uy) {
  if (useAvx2Rows()) {
    avx2::densifyRow(lv, cols, patchRows, rowCount, y, xSum, ySum, wSum, ux, uy);
  } else {
    ref::densifyRow(lv, cols, patchRows, rowCount, y, xSum, ySum, wSum, ux, uy);
  }
}
#else
bool densifyByPatchesFast() { return false; }

namespace {
inline void densifyRowByPatchesHere(const DensifyLevel& lv, int32_t firstRow, int32_t rowCount,
                                    int32_t y, float* const* work, float* ux, float* uy) {
  ref::densifyRowByPatches(lv, firstRow, rowCount, y, work, ux, uy);
}
}  // namespace

void densifyRow(const DensifyLevel& lv, const DensifyColumns& cols, const float* const* patchRows,
                int32_t rowCount, int32_t y, float* xSum, float* ySum, float* wSum, float* ux,
                float* uy) {
  zeroRows(lv.width, xSum, ySum, wSum);
  densifyAccumulateRow(lv, cols, patchRows, rowCount, y, xSum, ySum, wSum);
  densifyFinishRow(xSum, ySum, wSum, lv.width, ux, uy);
}
#endif

int32_t DensificationBody::byPatches(int32_t y0, int32_t y1) const {
  const int32_t h = level.height, w = level.width;
  const uint32_t rowBytes = static_cast<uint32_t>(sizeof(float)) * static_cast<uint32_t>(w + 8);
  auto* block = static_cast<float*>(
      druScratchAlloc(scratch, memHandle, 6 * rowBytes, "operator()", __LINE__));
  if (block == nullptr) {
    DRU_LOG_PTR(block);
    return 0;
  }
  float* work[6];
  for (int32_t i = 0; i < 6; ++i) work[i] = block + static_cast<size_t>(i) * (w + 8);
  CoverRange patchRows;
  for (int32_t y = 0; y < y0; ++y) patchRows.advance(y, level.ps, level.s, h);
  for (int32_t y = y0; y < y1; ++y) {
    patchRows.advance(y, level.ps, level.s, h);
    densifyRowByPatchesHere(
        level, patchRows.first, patchRows.last - patchRows.first + 1, y, work,
        reinterpret_cast<float*>(ux->data[0] + static_cast<intptr_t>(y) * ux->stride[0]),
        reinterpret_cast<float*>(uy->data[0] + static_cast<intptr_t>(y) * uy->stride[0]));
  }
  druScratchFree(scratch, memHandle, block);
  return 0;
}

int32_t DensificationBody::operator()(int32_t firstStripe, int32_t endStripe) const {
  const int32_t h = level.height, w = level.width;
  const int32_t y0 = std::min(h, firstStripe * stripeHeight);
  const int32_t y1 = std::min(h, endStripe * stripeHeight);
  if (y0 >= y1) return 0;
  if (densifyByPatchesFast() && densifyByPatchesFits(level)) return byPatches(y0, y1);
  float* rows[3] = {};
  for (int32_t i = 0; i < 3; ++i) {
    rows[i] = static_cast<float*>(
        druScratchAlloc(scratch, memHandle, static_cast<uint32_t>(4 * w), "operator()", __LINE__));
    if (rows[i] == nullptr) {
      DRU_LOG_PTR(rows[i]);
      for (int32_t k = 0; k < i; ++k) druScratchFree(scratch, memHandle, rows[k]);
      return 0;
    }
  }
  // The patch rows a row uses at most, for the ring of expanded patch rows: patch row k lives
  // in entry k % ringSize, which holds no other row of [e, f] while it is in use.
  int32_t ringSize = 1;
  {
    CoverRange scan;
    for (int32_t y = 0; y < h; ++y) {
      scan.advance(y, level.ps, level.s, h);
      ringSize = std::max(ringSize, scan.last - scan.first + 1);
    }
  }
  DensifyColumns cols{};
  cols.width = w;
  cols.blocks = (w + kBlock - 1) / kBlock;
  densifyColumnShape(level, &cols.pairs, &cols.single);
  const size_t lanes = static_cast<size_t>(cols.blocks) * kBlock;
  const size_t usedBytes = (2 * static_cast<size_t>(cols.blocks) * cols.slots() + 63) & ~size_t{63};
  const size_t rowFloats = static_cast<size_t>(cols.blocks) * cols.blockFloats();
  const size_t listBytes = (ringSize * sizeof(const float*) + 63) & ~size_t{63};
  const size_t bytes = listBytes + 2 * lanes * sizeof(int32_t) + usedBytes +
                       static_cast<size_t>(ringSize) * rowFloats * sizeof(float);
  // A block past the 32-bit size of the allocator is refused like a missing one.
  auto* block =
      bytes > UINT32_MAX
          ? nullptr
          : static_cast<uint8_t*>(druScratchAlloc(scratch, memHandle, static_cast<uint32_t>(bytes),
                                                  "operator()", __LINE__));
  if (block == nullptr) {
    DRU_LOG_PTR(block);
    for (int32_t i = 0; i < 3; ++i) druScratchFree(scratch, memHandle, rows[i]);
    return 0;
  }
  auto** list = reinterpret_cast<const float**>(block);
  cols.first = reinterpret_cast<int32_t*>(block + listBytes);
  cols.count = cols.first + lanes;
  cols.lanes = reinterpret_cast<uint8_t*>(cols.count + lanes);
  float* ring = reinterpret_cast<float*>(cols.lanes + usedBytes);
  densifyFillColumns(level, cols);

  int32_t expanded = -1;  // the last patch row laid out in the ring
  CoverRange patchRows;
  for (int32_t y = 0; y < y0; ++y) patchRows.advance(y, level.ps, level.s, h);
  for (int32_t y = y0; y < y1; ++y) {
    patchRows.advance(y, level.ps, level.s, h);
    for (int32_t k = std::max(expanded + 1, patchRows.first); k <= patchRows.last; ++k) {
      densifyExpandPatchRow(level, cols, k, ring + static_cast<size_t>(k % ringSize) * rowFloats);
    }
    expanded = std::max(expanded, patchRows.last);
    const int32_t rowCount = patchRows.last - patchRows.first + 1;
    for (int32_t r = 0; r < rowCount; ++r) {
      list[r] = ring + static_cast<size_t>((patchRows.first + r) % ringSize) * rowFloats;
    }
    densifyRow(level, cols, list, rowCount, y, rows[0], rows[1], rows[2],
               reinterpret_cast<float*>(ux->data[0] + static_cast<intptr_t>(y) * ux->stride[0]),
               reinterpret_cast<float*>(uy->data[0] + static_cast<intptr_t>(y) * uy->stride[0]));
  }
  druScratchFree(scratch, memHandle, block);
  for (int32_t i = 0; i < 3; ++i) druScratchFree(scratch, memHandle, rows[i]);
  return 0;
}

}  // namespace dis
