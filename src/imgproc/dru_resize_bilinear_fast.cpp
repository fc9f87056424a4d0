// Plain references of the exact-ratio row routines, written so the compiler can vectorise them.
#include "dru_resize_bilinear_fast.h"

#include <algorithm>
#include <cstring>

#include "dru_cpu_clones.h"

namespace {
inline uint8_t avgUp(uint32_t a, uint32_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

// The 2x enlargement's value a quarter of the way from a to b: the mean of a and their mean.
inline uint8_t nearOf(uint32_t a, uint32_t b) { return avgUp(a, avgUp(a, b)); }

// The two bytes at p as one 16-bit word, and their sum. The sum does not depend on the byte
// order, and whole-word loads let the compiler use full vectors instead of de-interleaving
// bytes.
inline uint16_t pairSum(const uint8_t* p) {
  uint16_t w;
  std::memcpy(&w, p, sizeof w);
  return static_cast<uint16_t>((w & 0xFFu) + (w >> 8));
}

// Rounded-down mean of two bytes through the rounded-up one: (a + b) >> 1 == ~m(~a, ~b).
inline uint8_t invert(uint32_t a) { return static_cast<uint8_t>(~a); }

// The four taps of the 4x enlargement between a and b, (v * a + (8 - v) * b + 4) >> 3 for
// v = 7, 5, 3, 1, from byte means alone (the identities hold for every pair of bytes): with
// f = (a + b) >> 1 and F the rounded-down mean, they are m(a, F(a, f)), m(a, F(b, f)),
// m(b, F(a, f)) and m(b, F(b, f)). Byte means keep the whole vector width, where the weighted
// sums need 16-bit lanes.
struct Taps4 {
  uint8_t t7, t5, t3, t1;
};
inline Taps4 taps4(uint8_t a, uint8_t b) {
  const uint8_t na = invert(a), nb = invert(b);
  const uint8_t g = avgUp(na, nb);                                     // ~f
  const uint8_t fa = invert(avgUp(na, g)), fb = invert(avgUp(nb, g));  // F(a, f), F(b, f)
  return {avgUp(a, fa), avgUp(a, fb), avgUp(b, fa), avgUp(b, fb)};
}

// Runs f(i, count) over [0, n) in blocks of kBlock: one block at 0, the next at `second`
// (0 < second <= kBlock), whole blocks from there, and the last one moved back to end at n. Blocks
// that overlap write a few values twice, the same ones. A fixed count lets the compiler use whole
// vectors without a scalar tail; counts below one block make one short call.
constexpr int32_t kBlock = 32;
template <typename F>
inline void inBlocks(int32_t n, F f, int32_t second = kBlock) {
  if (n < kBlock) {
    if (n > 0) f(0, n);
    return;
  }
  // One call site, so the compiler builds the block once.
  const int32_t last = n - kBlock;
  for (int32_t i = 0;; i = std::min(i == 0 ? second : i + kBlock, last)) {
    f(i, kBlock);
    if (i == last) break;
  }
}

// The `second` of inBlocks that puts the writes of every later block (out + step * i) on 32-byte
// boundaries, where the alignment of out allows it: whole-line vector stores instead of stores
// split across cache lines.
inline int32_t alignedSecond(const uint8_t* out, uint32_t step) {
  const uint32_t mis = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(out) % 32u);
  if (mis == 0 || mis % step != 0) return kBlock;
  return static_cast<int32_t>((32u - mis) / step);
}

inline void span2(const uint8_t* __restrict s, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    out[2 * i] = nearOf(s[i], s[i + 1]);
    out[2 * i + 1] = nearOf(s[i + 1], s[i]);
  }
}

inline void blend2(const uint8_t* __restrict nearRow, const uint8_t* __restrict farRow,
                   uint8_t* __restrict dst, int32_t n) {
  for (int32_t x = 0; x < n; ++x) dst[x] = nearOf(nearRow[x], farRow[x]);
}

inline void blendPair2(const uint8_t* __restrict a, const uint8_t* __restrict b,
                       uint8_t* __restrict nearA, uint8_t* __restrict nearB, int32_t n) {
  for (int32_t x = 0; x < n; ++x) {
    nearA[x] = nearOf(a[x], b[x]);
    nearB[x] = nearOf(b[x], a[x]);
  }
}

// Columns 2k and 2k + 1 of both rows between source rows s0 and s1, k < n, from source columns
// k - 1 .. k + 1: column 2k lies between source columns k - 1 and k, column 2k + 1 between k and
// k + 1.
inline void rowPair2(const uint8_t* __restrict s0, const uint8_t* __restrict s1,
                     uint8_t* __restrict nearA, uint8_t* __restrict nearB, int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    const uint8_t aLeft = nearOf(s0[k], s0[k - 1]), aRight = nearOf(s0[k], s0[k + 1]);
    const uint8_t bLeft = nearOf(s1[k], s1[k - 1]), bRight = nearOf(s1[k], s1[k + 1]);
    nearA[2 * k] = nearOf(aLeft, bLeft);
    nearB[2 * k] = nearOf(bLeft, aLeft);
    nearA[2 * k + 1] = nearOf(aRight, bRight);
    nearB[2 * k + 1] = nearOf(bRight, aRight);
  }
}

inline void span4(const uint8_t* __restrict s, uint8_t* __restrict out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const Taps4 t = taps4(s[i], s[i + 1]);
    out[4 * i] = t.t7;
    out[4 * i + 1] = t.t5;
    out[4 * i + 2] = t.t3;
    out[4 * i + 3] = t.t1;
  }
}

inline void blendQuad4(const uint8_t* __restrict a, const uint8_t* __restrict b,
                       uint8_t* __restrict o0, uint8_t* __restrict o1, uint8_t* __restrict o2,
                       uint8_t* __restrict o3, int32_t n) {
  for (int32_t x = 0; x < n; ++x) {
    const Taps4 t = taps4(a[x], b[x]);
    o0[x] = t.t7;
    o1[x] = t.t5;
    o2[x] = t.t3;
    o3[x] = t.t1;
  }
}

}  // namespace

DRU_CPU_CLONES void dru_bilinear_fast::ref::druHalveRowU8(const uint8_t* __restrict r0,
                                                          const uint8_t* __restrict r1,
                                                          uint8_t* __restrict dst, int32_t dstW) {
  for (int32_t x = 0; x < dstW; ++x) {
    const uint16_t sum = static_cast<uint16_t>(pairSum(r0 + 2 * x) + pairSum(r1 + 2 * x));
    dst[x] = static_cast<uint8_t>((sum + 2) >> 2);
  }
}

#if defined(__x86_64__)
void dru_bilinear_fast::druHalveRowU8(const uint8_t* r0, const uint8_t* r1, uint8_t* dst,
                                      int32_t dstW) {
  static const bool kAvx2 = __builtin_cpu_supports("avx2");
  if (kAvx2) {
    dru_bilinear_fast::avx2::druHalveRowU8(r0, r1, dst, dstW);
  } else {
    dru_bilinear_fast::ref::druHalveRowU8(r0, r1, dst, dstW);
  }
}
#endif

DRU_CPU_CLONES void dru_bilinear_fast::ref::druQuarterRowU8(const uint8_t* __restrict r1,
                                                            const uint8_t* __restrict r2,
                                                            uint8_t* __restrict dst, int32_t dstW,
                                                            int32_t srcW) {
  // Columns that need no clamping first, so that loop stays simple.
  const int32_t whole = srcW >= 3 ? std::min(dstW, (srcW - 3) / 4 + 1) : 0;
  int32_t x = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Whole-block loads: bytes 1 and 2 of the four source bytes of column x are bits 8 .. 23 of
  // the little-endian word, and contiguous word loads vectorise without de-interleaving.
  const int32_t words = std::min(whole, srcW / 4);
  for (; x < words; ++x) {
    uint32_t a, b;
    std::memcpy(&a, r1 + 4 * x, sizeof a);
    std::memcpy(&b, r2 + 4 * x, sizeof b);
    const uint32_t sum =
        ((a >> 8) & 0xFFu) + ((a >> 16) & 0xFFu) + ((b >> 8) & 0xFFu) + ((b >> 16) & 0xFFu);
    dst[x] = static_cast<uint8_t>(sum >> 2);
  }
#endif
  for (; x < whole; ++x) {
    const uint32_t sum =
        static_cast<uint32_t>(r1[4 * x + 1]) + r1[4 * x + 2] + r2[4 * x + 1] + r2[4 * x + 2];
    dst[x] = static_cast<uint8_t>(sum >> 2);
  }
  for (; x < dstW; ++x) {
    const int32_t c1 = std::min(4 * x + 1, srcW - 1), c2 = std::min(4 * x + 2, srcW - 1);
    const uint32_t sum = static_cast<uint32_t>(r1[c1]) + r1[c2] + r2[c1] + r2[c2];
    dst[x] = static_cast<uint8_t>(sum >> 2);
  }
}

DRU_CPU_CLONES void dru_bilinear_fast::ref::druUpscale2SpanU8(const uint8_t* __restrict s,
                                                              uint8_t* __restrict out, int32_t n) {
  inBlocks(n, [=](int32_t i, int32_t count) { span2(s + i, out + 2 * i, count); });
}

void dru_bilinear_fast::ref::druUpscale2RowU8(const uint8_t* s, uint8_t* dst, int32_t srcW) {
  dst[0] = s[0];
  dru_bilinear_fast::ref::druUpscale2SpanU8(s, dst + 1, srcW - 1);
  dst[2 * srcW - 1] = s[srcW - 1];
}

DRU_CPU_CLONES void dru_bilinear_fast::ref::druUpscale2BlendU8(const uint8_t* __restrict nearRow,
                                                               const uint8_t* __restrict farRow,
                                                               uint8_t* __restrict dst, int32_t w) {
  inBlocks(
      w, [=](int32_t x, int32_t count) { blend2(nearRow + x, farRow + x, dst + x, count); },
      alignedSecond(dst, 1));
}

DRU_CPU_CLONES void dru_bilinear_fast::ref::druUpscale4SpanU8(const uint8_t* __restrict s,
                                                              uint8_t* __restrict out, int32_t n) {
  inBlocks(n, [=](int32_t i, int32_t count) { span4(s + i, out + 4 * i, count); });
}

void dru_bilinear_fast::ref::druUpscale4RowU8(const uint8_t* s, uint8_t* dst, int32_t srcW) {
  dst[0] = dst[1] = s[0];
  dru_bilinear_fast::ref::druUpscale4SpanU8(s, dst + 2, srcW - 1);
  dst[4 * srcW - 2] = dst[4 * srcW - 1] = s[srcW - 1];
}

DRU_CPU_CLONES void dru_bilinear_fast::ref::druUpscale4BlendU8(const uint8_t* __restrict a,
                                                               const uint8_t* __restrict b,
                                                               uint8_t* __restrict dst, int32_t w,
                                                               int32_t v) {
  // 16-bit arithmetic (8 * 255 + 4 fits) keeps eight lanes per vector.
  const uint16_t va = static_cast<uint16_t>(v), vb = static_cast<uint16_t>(8 - v);
  for (int32_t x = 0; x < w; ++x) {
    dst[x] = static_cast<uint8_t>(static_cast<uint16_t>(va * a[x] + vb * b[x] + 4) >> 3);
  }
}

DRU_CPU_CLONES void druUpscale2BlendPairU8(const uint8_t* __restrict a, const uint8_t* __restrict b,
                                           uint8_t* __restrict nearA, uint8_t* __restrict nearB,
                                           int32_t w) {
  inBlocks(
      w, [=](int32_t x, int32_t count) { blendPair2(a + x, b + x, nearA + x, nearB + x, count); },
      alignedSecond(nearA, 1));
}

DRU_CPU_CLONES void druUpscale2RowPairU8(const uint8_t* __restrict s0, const uint8_t* __restrict s1,
                                         uint8_t* __restrict nearA, uint8_t* __restrict nearB,
                                         int32_t srcW) {
  auto blend = [&](uint8_t a, uint8_t b, int32_t x) {
    nearA[x] = nearOf(a, b);
    nearB[x] = nearOf(b, a);
  };
  // Column pairs (2k, 2k + 1) for 0 < k < srcW - 1, with their writes aligned after the first
  // block; then the columns of the edge pixels.
  inBlocks(
      srcW - 2,
      [=](int32_t i, int32_t count) {
        rowPair2(s0 + 1 + i, s1 + 1 + i, nearA + 2 + 2 * i, nearB + 2 + 2 * i, count);
      },
      alignedSecond(nearA + 2, 2));
  blend(s0[0], s1[0], 0);
  blend(nearOf(s0[0], s0[srcW > 1 ? 1 : 0]), nearOf(s1[0], s1[srcW > 1 ? 1 : 0]), 1);
  if (srcW > 1) {
    const int32_t l = srcW - 1;
    blend(nearOf(s0[l], s0[l - 1]), nearOf(s1[l], s1[l - 1]), 2 * l);
  }
  blend(s0[srcW - 1], s1[srcW - 1], 2 * srcW - 1);
}

DRU_CPU_CLONES void druUpscale4BlendQuadU8(const uint8_t* __restrict a, const uint8_t* __restrict b,
                                           uint8_t* const out[4], int32_t w) {
  uint8_t* const o0 = out[0];
  uint8_t* const o1 = out[1];
  uint8_t* const o2 = out[2];
  uint8_t* const o3 = out[3];
  inBlocks(
      w,
      [=](int32_t x, int32_t count) {
        blendQuad4(a + x, b + x, o0 + x, o1 + x, o2 + x, o3 + x, count);
      },
      alignedSecond(o0, 1));
}
