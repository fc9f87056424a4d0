// AVX2 densification rows: eight pixels per vector kept in registers over all the patch rows
// and slots of a row, the samples of I1 taken from two 16-byte row loads per half vector by
// byte shuffles where a half's positions lie within 15 bytes (the common case: the four pixels
// of a half share their patch), by gathers otherwise.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dis_densify.h"

// Only the functions of this file are built for AVX2 with FMA (the target attribute), so no
// inline function of a shared header is instantiated here for those extensions. The reference
// asks for std::fma in the Newton step only; everything else rounds operation by operation
// here too.
#define DIS_AVX2_FMA __attribute__((target("avx2,fma")))

namespace dis {
namespace avx2 {
namespace {

constexpr int32_t kB = kDensifyBlock;

// The sums of one block's pixels and their I0 values. A slot is added to all the lanes of the
// block that have it before the next slot: the eight-lane groups are independent, so their
// long chains (sampling, division, Newton steps) overlap.
struct BlockSums {
  alignas(32) float xs[kB];
  alignas(32) float ys[kB];
  alignas(32) float ws[kB];
  alignas(32) float ref[kB];
  alignas(32) int32_t count[kB];
};

// round(2^18 / a) for the divisors a = 513 + 2i (i = 0 .. 255) of the reference's estimate,
// plus 1.5 * 2^23 (the integer in the low bits), without a division: the hardware reciprocal
// estimate (relative error at most 1.5 * 2^-12 on every x86-64 processor) refined by one
// Newton-Raphson step is within 2.6e-7 relative of 1 / a, so 2^18 times it lies within 1.4e-4
// of 2^18 / a, which is never within 4.8e-4 of a half-integer: both round to the same integer
// as the reference's correctly rounded quotient. divisorsRoundExactly() checks all 256.
DIS_AVX2_FMA inline __m256 roundedQuotient(__m256 a) {
  const __m256 r0 = _mm256_rcp_ps(a);
  const __m256 r1 = _mm256_mul_ps(r0, _mm256_fnmadd_ps(a, r0, _mm256_set1_ps(2.0f)));
  return _mm256_add_ps(_mm256_mul_ps(r1, _mm256_set1_ps(262144.0f)), _mm256_set1_ps(12582912.0f));
}

// The reference's estimatePositive: the divisor a from the top 8 fraction bits, the quotient
// rounded to an integer, the exponent 253 - e and the quotient's bits assembled in integers
// (wrapping like the reference's uint32_t).
DIS_AVX2_FMA inline __m256 estimatePositive(__m256 d) {
  const __m256i bits = _mm256_castps_si256(d);
  const __m256 a = _mm256_castsi256_ps(_mm256_or_si256(
      _mm256_and_si256(bits, _mm256_set1_epi32(0x007F8000)), _mm256_set1_epi32(0x44004000)));
  const __m256i e = _mm256_sub_epi32(_mm256_set1_epi32(0x7E000000),
                                     _mm256_and_si256(bits, _mm256_set1_epi32(0x7F800000)));
  return _mm256_castsi256_ps(
      _mm256_add_epi32(e, _mm256_slli_epi32(_mm256_castps_si256(roundedQuotient(a)), 15)));
}

// x * (2 - d * x) with the inner term rounded once, as std::fma(-d, x, 2) * x.
DIS_AVX2_FMA inline __m256 newtonStep(__m256 d, __m256 x) {
  return _mm256_mul_ps(_mm256_fnmadd_ps(d, x, _mm256_set1_ps(2.0f)), x);
}

DIS_AVX2_FMA inline __m256 refinedPositive(__m256 d) {
  return newtonStep(d, newtonStep(d, estimatePositive(d)));
}

// The four neighbours of eight sample positions (byte offsets of the top-left one in I1) as
// int32 lanes.
struct Neighbours {
  __m256i p00, p01, p10, p11;
};

DIS_AVX2_FMA inline Neighbours sample(const uint8_t* i1, int32_t stride, __m256i off) {
  Neighbours n;
  // Offsets relative to the first lane of each 128-bit half: a half whose lanes all lie in
  // [0, 14] reads its neighbours from 16 bytes of each row at its first lane's offset.
  const __m256i rel = _mm256_sub_epi32(off, _mm256_shuffle_epi32(off, 0));
  const __m256i limit = _mm256_set1_epi32(14);
  const __m256i near = _mm256_cmpeq_epi32(_mm256_min_epu32(rel, limit), rel);
  if (_mm256_movemask_ps(_mm256_castsi256_ps(near)) == 0xFF) {
    const uint8_t* lo = i1 + _mm256_cvtsi256_si32(off);
    const uint8_t* hi = i1 + _mm_cvtsi128_si32(_mm256_extracti128_si256(off, 1));
    const __m256i top = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
    const __m256i bottom = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + stride))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi + stride)), 1);
    // Byte rel of the half in the low byte of each lane, the other three bytes cleared.
    const __m256i left = _mm256_or_si256(rel, _mm256_set1_epi32(static_cast<int32_t>(0x80808000u)));
    const __m256i right = _mm256_add_epi32(left, _mm256_set1_epi32(1));
    n.p00 = _mm256_shuffle_epi8(top, left);
    n.p01 = _mm256_shuffle_epi8(top, right);
    n.p10 = _mm256_shuffle_epi8(bottom, left);
    n.p11 = _mm256_shuffle_epi8(bottom, right);
    return n;
  }
  const __m256i mask = _mm256_set1_epi32(0xFF);
  const int* base = reinterpret_cast<const int*>(i1);
  const __m256i top = _mm256_i32gather_epi32(base, off, 1);
  const __m256i bottom =
      _mm256_i32gather_epi32(base, _mm256_add_epi32(off, _mm256_set1_epi32(stride)), 1);
  n.p00 = _mm256_and_si256(top, mask);
  n.p01 = _mm256_and_si256(_mm256_srli_epi32(top, 8), mask);
  n.p10 = _mm256_and_si256(bottom, mask);
  n.p11 = _mm256_and_si256(_mm256_srli_epi32(bottom, 8), mask);
  return n;
}

// What a row's sampling needs besides the patch planes.
struct RowSampler {
  const uint8_t* i1;
  int32_t stride;
  __m256 yf;
  __m256 maxY;
};

// max(|warped - ref|, 1) of eight lanes of one slot column (planes xi, fx, u, v at col + g).
DIS_AVX2_FMA inline __m256 mismatch(const RowSampler& rs, const float* col, __m256 ref) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256i xi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(col));
  const __m256 fx = _mm256_loadu_ps(col + kB);
  const __m256 v = _mm256_loadu_ps(col + 3 * kB);
  // std::min(std::max(p, 0), maxY) as min_ps(maxY, max_ps(0, p)): the same for every p.
  const __m256 py =
      _mm256_min_ps(rs.maxY, _mm256_max_ps(_mm256_setzero_ps(), _mm256_add_ps(rs.yf, v)));
  const __m256i yi = _mm256_cvttps_epi32(py);
  const __m256 fy = _mm256_sub_ps(py, _mm256_cvtepi32_ps(yi));
  const __m256i off = _mm256_add_epi32(_mm256_mullo_epi32(yi, _mm256_set1_epi32(rs.stride)), xi);
  const Neighbours n = sample(rs.i1, rs.stride, off);
  const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
  const __m256 warped = _mm256_add_ps(
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(gx, gy), _mm256_cvtepi32_ps(n.p00)),
                                  _mm256_mul_ps(_mm256_mul_ps(fx, gy), _mm256_cvtepi32_ps(n.p01))),
                    _mm256_mul_ps(_mm256_mul_ps(gx, fy), _mm256_cvtepi32_ps(n.p10))),
      _mm256_mul_ps(_mm256_mul_ps(fx, fy), _mm256_cvtepi32_ps(n.p11)));
  const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  return _mm256_max_ps(one, _mm256_and_ps(_mm256_sub_ps(warped, ref), absMask));
}

// Lanes g .. g + 7 where `has`: the sums plus (tx, ty, tw), else unchanged.
DIS_AVX2_FMA inline void addWhere(int32_t g, __m256 has, __m256 tx, __m256 ty, __m256 tw,
                                  BlockSums* b) {
  const __m256 xs = _mm256_load_ps(b->xs + g), ys = _mm256_load_ps(b->ys + g);
  const __m256 ws = _mm256_load_ps(b->ws + g);
  _mm256_store_ps(b->xs + g, _mm256_blendv_ps(xs, _mm256_add_ps(xs, tx), has));
  _mm256_store_ps(b->ys + g, _mm256_blendv_ps(ys, _mm256_add_ps(ys, ty), has));
  _mm256_store_ps(b->ws + g, _mm256_blendv_ps(ws, _mm256_add_ps(ws, tw), has));
}

// Pair slot `pair` (its planes at slot) for lanes g .. g + 7.
DIS_AVX2_FMA inline void addPair(const RowSampler& rs, const float* slot, int32_t pair, int32_t g,
                                 BlockSums* b) {
  const float* ca = slot + g;
  const float* cb = slot + 4 * kB + g;
  const __m256 ref = _mm256_load_ps(b->ref + g);
  const __m256 w0 = refinedPositive(mismatch(rs, ca, ref));
  const __m256 w1 = refinedPositive(mismatch(rs, cb, ref));
  const __m256i count = _mm256_load_si256(reinterpret_cast<const __m256i*>(b->count + g));
  const __m256 has =
      _mm256_castsi256_ps(_mm256_cmpgt_epi32(count, _mm256_set1_epi32(2 * pair + 1)));
  const __m256 tx = _mm256_add_ps(_mm256_mul_ps(w0, _mm256_loadu_ps(ca + 2 * kB)),
                                  _mm256_mul_ps(w1, _mm256_loadu_ps(cb + 2 * kB)));
  const __m256 ty = _mm256_add_ps(_mm256_mul_ps(w0, _mm256_loadu_ps(ca + 3 * kB)),
                                  _mm256_mul_ps(w1, _mm256_loadu_ps(cb + 3 * kB)));
  addWhere(g, has, tx, ty, _mm256_add_ps(w0, w1), b);
}

// The single slot (the last column of an odd count) for lanes g .. g + 7, weighted by a true
// division.
DIS_AVX2_FMA inline void addSingle(const RowSampler& rs, const float* slot, int32_t g,
                                   BlockSums* b) {
  const float* c = slot + g;
  const __m256 w = _mm256_div_ps(_mm256_set1_ps(1.0f), mismatch(rs, c, _mm256_load_ps(b->ref + g)));
  const __m256i count = _mm256_load_si256(reinterpret_cast<const __m256i*>(b->count + g));
  const __m256i odd = _mm256_and_si256(count, _mm256_set1_epi32(1));
  const __m256 has = _mm256_castsi256_ps(_mm256_cmpeq_epi32(odd, _mm256_set1_epi32(1)));
  addWhere(g, has, _mm256_mul_ps(w, _mm256_loadu_ps(c + 2 * kB)),
           _mm256_mul_ps(w, _mm256_loadu_ps(c + 3 * kB)), w, b);
}

// Lanes g .. g + 7 of a row whose pixels have one or two patch columns (counts 0 to 2) where
// the pair slot and the single slot both have lanes: a pixel takes the pair slot (count 2) or
// the single slot (count 1), never both, and a lane without the pair slot has its first column
// in the pair's first planes, which is the single slot's column. So one sampling of the pair's
// two columns gives both slots' terms, each lane taking the one addPair or addSingle adds.
DIS_AVX2_FMA inline void addPairOrSingle(const RowSampler& rs, const float* slot, int32_t g,
                                         BlockSums* b) {
  const float* ca = slot + g;
  const float* cb = slot + 4 * kB + g;
  const __m256 ref = _mm256_load_ps(b->ref + g);
  const __m256 ma = mismatch(rs, ca, ref);
  const __m256 w0 = refinedPositive(ma);
  const __m256 w1 = refinedPositive(mismatch(rs, cb, ref));
  const __m256 ws = _mm256_div_ps(_mm256_set1_ps(1.0f), ma);
  const __m256i count = _mm256_load_si256(reinterpret_cast<const __m256i*>(b->count + g));
  const __m256 two = _mm256_castsi256_ps(_mm256_cmpgt_epi32(count, _mm256_set1_epi32(1)));
  const __m256 has = _mm256_castsi256_ps(_mm256_cmpgt_epi32(count, _mm256_setzero_si256()));
  const __m256 ua = _mm256_loadu_ps(ca + 2 * kB), va = _mm256_loadu_ps(ca + 3 * kB);
  const __m256 tx =
      _mm256_add_ps(_mm256_mul_ps(w0, ua), _mm256_mul_ps(w1, _mm256_loadu_ps(cb + 2 * kB)));
  const __m256 ty =
      _mm256_add_ps(_mm256_mul_ps(w0, va), _mm256_mul_ps(w1, _mm256_loadu_ps(cb + 3 * kB)));
  addWhere(g, has, _mm256_blendv_ps(_mm256_mul_ps(ws, ua), tx, two),
           _mm256_blendv_ps(_mm256_mul_ps(ws, va), ty, two),
           _mm256_blendv_ps(ws, _mm256_add_ps(w0, w1), two), b);
}

// True when a lane of g .. g + 7 has more than two patch columns.
DIS_AVX2_FMA inline bool anyAboveTwo(const BlockSums& b, int32_t g) {
  const __m256i count = _mm256_load_si256(reinterpret_cast<const __m256i*>(b.count + g));
  return _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(count, _mm256_set1_epi32(2)))) !=
         0;
}

// One patch row of a level with one pair slot and the single slot: the lanes both have go
// through addPairOrSingle where no count exceeds 2, the others through addPair and addSingle
// (in that order, as the slot loop adds them).
DIS_AVX2_FMA inline void addPairAndSingle(const RowSampler& rs, const float* slot,
                                          const uint8_t* lanes, BlockSums* b) {
  const int32_t plo = lanes[0], phi = lanes[1], slo = lanes[2], shi = lanes[3];
  for (int32_t g = plo; g < phi; g += 8) {
    if (g < slo || g >= shi) {
      addPair(rs, slot, 0, g, b);
    } else if (anyAboveTwo(*b, g)) {
      addPair(rs, slot, 0, g, b);
      addSingle(rs, slot + 8 * kB, g, b);
    } else {
      addPairOrSingle(rs, slot, g, b);
    }
  }
  for (int32_t g = slo; g < shi; g += 8) {
    if (g < plo || g >= phi) addSingle(rs, slot + 8 * kB, g, b);
  }
}

}  // namespace

namespace {

// Adds every patch row's slots to the sums of block blk (loaded by the caller).
DIS_AVX2_FMA __attribute__((always_inline)) inline void accumulateBlock(
    const RowSampler& rs, const DensifyColumns& c, const float* const* patchRows, int32_t rowCount,
    int32_t blk, BlockSums* b) {
  const int32_t slots = c.slots(), blockFloats = c.blockFloats();
  const uint8_t* lanes = c.lanes + 2 * static_cast<intptr_t>(blk) * slots;
  for (int32_t r = 0; r < rowCount; ++r) {
    const float* slot = patchRows[r] + static_cast<intptr_t>(blk) * blockFloats;
    if (c.pairs == 1 && c.single != 0) {
      addPairAndSingle(rs, slot, lanes, b);
      continue;
    }
    for (int32_t j = 0; j < c.pairs; ++j, slot += 8 * kB) {
      for (int32_t g = lanes[2 * j]; g < lanes[2 * j + 1]; g += 8) addPair(rs, slot, j, g, b);
    }
    const int32_t q = 2 * c.pairs;
    if (c.single != 0) {
      for (int32_t g = lanes[q]; g < lanes[q + 1]; g += 8) addSingle(rs, slot, g, b);
    }
  }
}

// The block's counts and I0 values; lanes past the width take part with zero sums and are
// never written back. With `zero` the first n sums start at 0 instead of the rows' values.
DIS_AVX2_FMA inline void loadBlock(const DensifyLevel& lv, const DensifyColumns& c, int32_t blk,
                                   const uint8_t* i0row, const float* xSum, const float* ySum,
                                   const float* wSum, bool zero, BlockSums* b) {
  const int32_t x0 = blk * kB;
  const int32_t n = std::min(kB, lv.width - x0);
  // Vector stores and loads: a string instruction's start-up costs more than these 256 bytes.
  if (zero) {
    for (int32_t g = 0; g < kB; g += 8) {
      _mm256_store_ps(b->xs + g, _mm256_setzero_ps());
      _mm256_store_ps(b->ys + g, _mm256_setzero_ps());
      _mm256_store_ps(b->ws + g, _mm256_setzero_ps());
    }
  } else {
    std::memcpy(b->xs, xSum + x0, sizeof(float) * static_cast<size_t>(n));
    std::memcpy(b->ys, ySum + x0, sizeof(float) * static_cast<size_t>(n));
    std::memcpy(b->ws, wSum + x0, sizeof(float) * static_cast<size_t>(n));
  }
  for (int32_t g = 0; g < kB; g += 8) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(b->count + g),
                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.count + x0 + g)));
  }
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_store_ps(b->ref + i, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(
                                    reinterpret_cast<const __m128i*>(i0row + x0 + i)))));
  }
  for (; i < n; ++i) b->ref[i] = static_cast<float>(i0row[x0 + i]);
  for (; i < kB; ++i) b->xs[i] = b->ys[i] = b->ws[i] = b->ref[i] = 0.0f;
}

// The reference's estimate with the sign of d.
DIS_AVX2_FMA inline __m256 refinedSigned(__m256 d) {
  const __m256 sign = _mm256_and_ps(d, _mm256_castsi256_ps(_mm256_set1_epi32(INT32_MIN)));
  return newtonStep(d, newtonStep(d, _mm256_or_ps(sign, estimatePositive(d))));
}

// densifyFinishRow over the block's sums: pixels below `blocks` (width rounded down to a
// multiple of 4) by the refined reciprocal, the rest by true division; n values written.
DIS_AVX2_FMA inline void finishBlock(const BlockSums& b, int32_t x0, int32_t n, int32_t blocks,
                                     float* ux, float* uy) {
  const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int32_t g = 0; g < n; g += 8) {
    const __m256 xs = _mm256_load_ps(b.xs + g), ys = _mm256_load_ps(b.ys + g);
    const __m256 ws = _mm256_load_ps(b.ws + g);
    const __m256 r = refinedSigned(ws);
    __m256 ox = _mm256_mul_ps(xs, r), oy = _mm256_mul_ps(ys, r);
    if (x0 + g + 8 > blocks) {
      const __m256 divided = _mm256_castsi256_ps(_mm256_cmpgt_epi32(
          _mm256_add_epi32(_mm256_set1_epi32(x0 + g), step), _mm256_set1_epi32(blocks - 1)));
      ox = _mm256_blendv_ps(ox, _mm256_div_ps(xs, ws), divided);
      oy = _mm256_blendv_ps(oy, _mm256_div_ps(ys, ws), divided);
    }
    if (g + 8 <= n) {
      _mm256_storeu_ps(ux + x0 + g, ox);
      _mm256_storeu_ps(uy + x0 + g, oy);
    } else {
      alignas(32) float tx[8], ty[8];
      _mm256_store_ps(tx, ox);
      _mm256_store_ps(ty, oy);
      for (int32_t i = 0; i < n - g; ++i) {
        ux[x0 + g + i] = tx[i];
        uy[x0 + g + i] = ty[i];
      }
    }
  }
}

DIS_AVX2_FMA inline RowSampler rowSampler(const DensifyLevel& lv, int32_t y) {
  return {lv.i1, lv.i1Stride, _mm256_set1_ps(static_cast<float>(y)),
          _mm256_set1_ps(static_cast<float>(lv.height - 1) - 0.001f)};
}

}  // namespace

DIS_AVX2_FMA void densifyAccumulateRow(const DensifyLevel& lv, const DensifyColumns& c,
                                       const float* const* patchRows, int32_t rowCount, int32_t y,
                                       float* xSum, float* ySum, float* wSum) {
  const RowSampler rs = rowSampler(lv, y);
  const uint8_t* i0row = lv.i0 + static_cast<intptr_t>(y) * lv.i0Stride;
  BlockSums b;
  for (int32_t blk = 0; blk < c.blocks; ++blk) {
    const int32_t x0 = blk * kB;
    const int32_t n = std::min(kB, lv.width - x0);
    loadBlock(lv, c, blk, i0row, xSum, ySum, wSum, false, &b);
    accumulateBlock(rs, c, patchRows, rowCount, blk, &b);
    std::memcpy(xSum + x0, b.xs, sizeof(float) * static_cast<size_t>(n));
    std::memcpy(ySum + x0, b.ys, sizeof(float) * static_cast<size_t>(n));
    std::memcpy(wSum + x0, b.ws, sizeof(float) * static_cast<size_t>(n));
  }
}

DIS_AVX2_FMA void densifyRow(const DensifyLevel& lv, const DensifyColumns& c,
                             const float* const* patchRows, int32_t rowCount, int32_t y, float*,
                             float*, float*, float* ux, float* uy) {
  const RowSampler rs = rowSampler(lv, y);
  const uint8_t* i0row = lv.i0 + static_cast<intptr_t>(y) * lv.i0Stride;
  const int32_t blocks = lv.width & ~3;
  BlockSums b;
  for (int32_t blk = 0; blk < c.blocks; ++blk) {
    const int32_t x0 = blk * kB;
    loadBlock(lv, c, blk, i0row, nullptr, nullptr, nullptr, true, &b);
    accumulateBlock(rs, c, patchRows, rowCount, blk, &b);
    finishBlock(b, x0, std::min(kB, lv.width - x0), blocks, ux, uy);
  }
}

namespace {

// What the patches of one image row share.
struct PatchRowContext {
  const uint8_t* i1;
  int32_t stride;
  float yf;
  float maxY;
  __m256 maxX;
  __m256 lanes;  // 0 .. 7
};

// max(|warped - ref|, 1) of the eight pixels x0 .. x0 + 7 sampled with the displacement
// (u, v). All eight share the sample row, and their positions lie within 9 bytes of the first
// one: one 16-byte load per row serves them.
DIS_AVX2_FMA inline __m256 patchMismatch(const PatchRowContext& pc, int32_t x0, float u, float v,
                                         __m256 ref) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const float py = std::min(std::max(pc.yf + v, 0.0f), pc.maxY);
  const int32_t yi = static_cast<int32_t>(py);
  const float fy = py - static_cast<float>(yi);
  const __m256 px = _mm256_min_ps(
      pc.maxX,
      _mm256_max_ps(_mm256_setzero_ps(),
                    _mm256_add_ps(_mm256_add_ps(_mm256_set1_ps(static_cast<float>(x0)), pc.lanes),
                                  _mm256_set1_ps(u))));
  const __m256i xi = _mm256_cvttps_epi32(px);
  const __m256 fx = _mm256_sub_ps(px, _mm256_cvtepi32_ps(xi));
  // The positions grow with the lane: the first is the smallest.
  const int32_t base = _mm256_cvtsi256_si32(xi);
  const __m256i left = _mm256_or_si256(_mm256_sub_epi32(xi, _mm256_set1_epi32(base)),
                                       _mm256_set1_epi32(static_cast<int32_t>(0x80808000u)));
  const __m256i right = _mm256_add_epi32(left, _mm256_set1_epi32(1));
  const uint8_t* p = pc.i1 + static_cast<intptr_t>(yi) * pc.stride + base;
  const __m256i top =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  const __m256i bottom =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pc.stride)));
  const __m256 p00 = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(top, left));
  const __m256 p01 = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(top, right));
  const __m256 p10 = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bottom, left));
  const __m256 p11 = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bottom, right));
  const __m256 gx = _mm256_sub_ps(one, fx);
  const __m256 gy = _mm256_set1_ps(1.0f - fy), vy = _mm256_set1_ps(fy);
  const __m256 warped =
      _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(gx, gy), p00),
                                                _mm256_mul_ps(_mm256_mul_ps(fx, gy), p01)),
                                  _mm256_mul_ps(_mm256_mul_ps(gx, vy), p10)),
                    _mm256_mul_ps(_mm256_mul_ps(fx, vy), p11));
  const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  return _mm256_max_ps(one, _mm256_and_ps(_mm256_sub_ps(warped, ref), absMask));
}

// The terms (wt * u, wt * v, wt) of a patch's eight pixels from their mismatches m; `pair`
// marks the lanes weighted by the refined reciprocal, the others take a true division.
struct Terms {
  __m256 x, y, w;
};

DIS_AVX2_FMA inline Terms patchTerms(__m256 m, float u, float v, __m256 pair) {
  const __m256 wt =
      _mm256_blendv_ps(_mm256_div_ps(_mm256_set1_ps(1.0f), m), refinedPositive(m), pair);
  return {_mm256_mul_ps(wt, _mm256_set1_ps(u)), _mm256_mul_ps(wt, _mm256_set1_ps(v)), wt};
}

DIS_AVX2_FMA inline __m256 loadRef(const uint8_t* p) {
  return _mm256_cvtepi32_ps(
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

}  // namespace

DIS_AVX2_FMA void densifyRowByPatches(const DensifyLevel& lv, int32_t firstRow, int32_t rowCount,
                                      int32_t y, float* const* work, float* ux, float* uy) {
  const int32_t w = lv.width, s = lv.s;
  const int32_t columns = (w - lv.ps) / s + 1;
  const int32_t covered = s * (columns - 1) + lv.ps;
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const PatchRowContext pc{lv.i1,
                           lv.i1Stride,
                           static_cast<float>(y),
                           static_cast<float>(lv.height - 1) - 0.001f,
                           _mm256_set1_ps(static_cast<float>(w - 1) - 0.001f),
                           _mm256_cvtepi32_ps(lane)};
  // Lanes [0, 8 - s) are in the previous column as well, lanes [s, 8) in the next one; the
  // previous column's lane i + s is lane i here.
  const __m256 shared = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(8 - s), lane));
  const __m256 next = _mm256_castsi256_ps(_mm256_cmpgt_epi32(lane, _mm256_set1_epi32(s - 1)));
  const __m256i from =
      _mm256_and_si256(_mm256_add_epi32(lane, _mm256_set1_epi32(s)), _mm256_set1_epi32(7));
  const uint8_t* i0row = lv.i0 + static_cast<intptr_t>(y) * lv.i0Stride;
  for (int32_t r = 0; r < rowCount; ++r) {
    float* tx = work[3 * r];
    float* ty = work[3 * r + 1];
    float* tw = work[3 * r + 2];
    const float* sxr = lv.sx + static_cast<intptr_t>(firstRow + r) * lv.nx;
    const float* syr = lv.sy + static_cast<intptr_t>(firstRow + r) * lv.nx;
    // The columns in groups: first the sampling of a group, then its weights and terms, two
    // loops whose iterations are short and independent enough to overlap.
    constexpr int32_t kGroup = 16;
    alignas(32) float mismatch[kGroup * 8];
    Terms prev{};
    for (int32_t c0 = 0; c0 < columns; c0 += kGroup) {
      const int32_t c1 = std::min(columns, c0 + kGroup);
      for (int32_t c = c0; c < c1; ++c) {
        const int32_t x0 = s * c;
        _mm256_store_ps(mismatch + 8 * (c - c0),
                        patchMismatch(pc, x0, sxr[c], syr[c], loadRef(i0row + x0)));
      }
      for (int32_t c = c0; c < c1; ++c) {
        const int32_t x0 = s * c;
        __m256 pair = c + 1 < columns ? next : _mm256_setzero_ps();
        if (c > 0) pair = _mm256_or_ps(pair, shared);
        const Terms t = patchTerms(_mm256_load_ps(mismatch + 8 * (c - c0)), sxr[c], syr[c], pair);
        Terms out = t;
        if (c > 0) {
          out.x = _mm256_blendv_ps(t.x, _mm256_add_ps(t.x, _mm256_permutevar8x32_ps(prev.x, from)),
                                   shared);
          out.y = _mm256_blendv_ps(t.y, _mm256_add_ps(t.y, _mm256_permutevar8x32_ps(prev.y, from)),
                                   shared);
          out.w = _mm256_blendv_ps(t.w, _mm256_add_ps(t.w, _mm256_permutevar8x32_ps(prev.w, from)),
                                   shared);
        }
        // Lanes [s, 8) are completed by the next column's store.
        _mm256_storeu_ps(tx + x0, out.x);
        _mm256_storeu_ps(ty + x0, out.y);
        _mm256_storeu_ps(tw + x0, out.w);
        prev = t;
      }
    }
    if (covered < w) {
      // The pixels past the last column's patch (fewer than s) take the last column alone;
      // the lanes past the width land in the rows' slack.
      alignas(32) uint8_t ref[16] = {};
      std::memcpy(ref, i0row + covered, static_cast<size_t>(w - covered));
      const float u = sxr[columns - 1], v = syr[columns - 1];
      const Terms t =
          patchTerms(patchMismatch(pc, covered, u, v, loadRef(ref)), u, v, _mm256_setzero_ps());
      _mm256_storeu_ps(tx + covered, t.x);
      _mm256_storeu_ps(ty + covered, t.y);
      _mm256_storeu_ps(tw + covered, t.w);
    }
  }
  // The sums from zero, patch row by patch row, and the finish of densifyFinishRow.
  const int32_t blocks = w & ~3;
  const __m256 zero = _mm256_setzero_ps();
  for (int32_t g = 0; g < w; g += 8) {
    __m256 xs = _mm256_add_ps(zero, _mm256_loadu_ps(work[0] + g));
    __m256 ys = _mm256_add_ps(zero, _mm256_loadu_ps(work[1] + g));
    __m256 ws = _mm256_add_ps(zero, _mm256_loadu_ps(work[2] + g));
    if (rowCount > 1) {
      xs = _mm256_add_ps(xs, _mm256_loadu_ps(work[3] + g));
      ys = _mm256_add_ps(ys, _mm256_loadu_ps(work[4] + g));
      ws = _mm256_add_ps(ws, _mm256_loadu_ps(work[5] + g));
    }
    const __m256 rw = refinedSigned(ws);
    __m256 ox = _mm256_mul_ps(xs, rw), oy = _mm256_mul_ps(ys, rw);
    if (g + 8 > blocks) {
      const __m256 divided = _mm256_castsi256_ps(_mm256_cmpgt_epi32(
          _mm256_add_epi32(_mm256_set1_epi32(g), lane), _mm256_set1_epi32(blocks - 1)));
      ox = _mm256_blendv_ps(ox, _mm256_div_ps(xs, ws), divided);
      oy = _mm256_blendv_ps(oy, _mm256_div_ps(ys, ws), divided);
    }
    if (g + 8 <= w) {
      _mm256_storeu_ps(ux + g, ox);
      _mm256_storeu_ps(uy + g, oy);
    } else {
      alignas(32) float bx[8], by[8];
      _mm256_store_ps(bx, ox);
      _mm256_store_ps(by, oy);
      std::memcpy(ux + g, bx, sizeof(float) * static_cast<size_t>(w - g));
      std::memcpy(uy + g, by, sizeof(float) * static_cast<size_t>(w - g));
    }
  }
}

DIS_AVX2_FMA bool divisorsRoundExactly() {
  for (int32_t i = 0; i < 256; i += 8) {
    alignas(32) float a[8], q[8];
    for (int32_t k = 0; k < 8; ++k) a[k] = static_cast<float>(513 + 2 * (i + k));
    _mm256_store_ps(q, roundedQuotient(_mm256_load_ps(a)));
    for (int32_t k = 0; k < 8; ++k) {
      if (q[k] != 262144.0f / a[k] + 12582912.0f) return false;
    }
  }
  return true;
}

}  // namespace avx2
}  // namespace dis
