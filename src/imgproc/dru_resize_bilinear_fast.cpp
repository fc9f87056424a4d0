// Plain references of the exact-ratio row routines, written so the compiler can vectorise them.
#include "dru_resize_bilinear_fast.h"

#include <algorithm>
#include <cstring>

#include "dru_cpu_clones.h"

namespace {
inline uint8_t avgUp(uint32_t a, uint32_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

// The two bytes at p as one 16-bit word, and their sum. The sum does not depend on the byte
// order, and whole-word loads let the compiler use full vectors instead of de-interleaving
// bytes.
inline uint16_t pairSum(const uint8_t* p) {
  uint16_t w;
  std::memcpy(&w, p, sizeof w);
  return static_cast<uint16_t>((w & 0xFFu) + (w >> 8));
}

}  // namespace

DRU_CPU_CLONES void druHalveRowU8_C(const uint8_t* __restrict r0, const uint8_t* __restrict r1,
                                    uint8_t* __restrict dst, int32_t dstW) {
  for (int32_t x = 0; x < dstW; ++x) {
    const uint16_t sum = static_cast<uint16_t>(pairSum(r0 + 2 * x) + pairSum(r1 + 2 * x));
    dst[x] = static_cast<uint8_t>((sum + 2) >> 2);
  }
}

DRU_CPU_CLONES void druQuarterRowU8_C(const uint8_t* __restrict r1, const uint8_t* __restrict r2,
                                      uint8_t* __restrict dst, int32_t dstW, int32_t srcW) {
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

DRU_CPU_CLONES void druUpscale2SpanU8_C(const uint8_t* __restrict s, uint8_t* __restrict out,
                                        int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t mid = avgUp(s[i], s[i + 1]);
    out[2 * i] = avgUp(s[i], mid);
    out[2 * i + 1] = avgUp(s[i + 1], mid);
  }
}

void druUpscale2RowU8_C(const uint8_t* s, uint8_t* dst, int32_t srcW) {
  dst[0] = s[0];
  druUpscale2SpanU8_C(s, dst + 1, srcW - 1);
  dst[2 * srcW - 1] = s[srcW - 1];
}

DRU_CPU_CLONES void druUpscale2BlendU8_C(const uint8_t* __restrict nearRow,
                                         const uint8_t* __restrict farRow, uint8_t* __restrict dst,
                                         int32_t w) {
  for (int32_t x = 0; x < w; ++x) dst[x] = avgUp(nearRow[x], avgUp(nearRow[x], farRow[x]));
}

DRU_CPU_CLONES void druUpscale4SpanU8_C(const uint8_t* __restrict s, uint8_t* __restrict out,
                                        int32_t n) {
  // 16-bit arithmetic (8 * 255 + 4 fits) keeps eight lanes per vector.
  for (int32_t i = 0; i < n; ++i) {
    const uint16_t a = s[i], b = s[i + 1];
    out[4 * i] = static_cast<uint8_t>(static_cast<uint16_t>(7 * a + 1 * b + 4) >> 3);
    out[4 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(5 * a + 3 * b + 4) >> 3);
    out[4 * i + 2] = static_cast<uint8_t>(static_cast<uint16_t>(3 * a + 5 * b + 4) >> 3);
    out[4 * i + 3] = static_cast<uint8_t>(static_cast<uint16_t>(1 * a + 7 * b + 4) >> 3);
  }
}

void druUpscale4RowU8_C(const uint8_t* s, uint8_t* dst, int32_t srcW) {
  dst[0] = dst[1] = s[0];
  druUpscale4SpanU8_C(s, dst + 2, srcW - 1);
  dst[4 * srcW - 2] = dst[4 * srcW - 1] = s[srcW - 1];
}

DRU_CPU_CLONES void druUpscale4BlendU8_C(const uint8_t* __restrict a, const uint8_t* __restrict b,
                                         uint8_t* __restrict dst, int32_t w, int32_t v) {
  // 16-bit arithmetic (8 * 255 + 4 fits) keeps eight lanes per vector.
  const uint16_t va = static_cast<uint16_t>(v), vb = static_cast<uint16_t>(8 - v);
  for (int32_t x = 0; x < w; ++x) {
    dst[x] = static_cast<uint8_t>(static_cast<uint16_t>(va * a[x] + vb * b[x] + 4) >> 3);
  }
}

DRU_CPU_CLONES void druUpscale2BlendPairU8(const uint8_t* __restrict a, const uint8_t* __restrict b,
                                           uint8_t* __restrict nearA, uint8_t* __restrict nearB,
                                           int32_t w) {
  for (int32_t x = 0; x < w; ++x) {
    const uint8_t mid = avgUp(a[x], b[x]);
    nearA[x] = avgUp(a[x], mid);
    nearB[x] = avgUp(b[x], mid);
  }
}

DRU_CPU_CLONES void druUpscale2RowPairU8(const uint8_t* __restrict s0, const uint8_t* __restrict s1,
                                         uint8_t* __restrict nearA, uint8_t* __restrict nearB,
                                         int32_t srcW) {
  auto blend = [&](uint8_t a, uint8_t b, int32_t x) {
    const uint8_t mid = avgUp(a, b);
    nearA[x] = avgUp(a, mid);
    nearB[x] = avgUp(b, mid);
  };
  blend(s0[0], s1[0], 0);
  for (int32_t i = 0; i + 1 < srcW; ++i) {
    const uint8_t ma = avgUp(s0[i], s0[i + 1]), mb = avgUp(s1[i], s1[i + 1]);
    const uint8_t aEven = avgUp(s0[i], ma), aOdd = avgUp(s0[i + 1], ma);
    const uint8_t bEven = avgUp(s1[i], mb), bOdd = avgUp(s1[i + 1], mb);
    const uint8_t midEven = avgUp(aEven, bEven), midOdd = avgUp(aOdd, bOdd);
    nearA[2 * i + 1] = avgUp(aEven, midEven);
    nearB[2 * i + 1] = avgUp(bEven, midEven);
    nearA[2 * i + 2] = avgUp(aOdd, midOdd);
    nearB[2 * i + 2] = avgUp(bOdd, midOdd);
  }
  blend(s0[srcW - 1], s1[srcW - 1], 2 * srcW - 1);
}

DRU_CPU_CLONES void druUpscale4BlendQuadU8(const uint8_t* __restrict a, const uint8_t* __restrict b,
                                           uint8_t* const out[4], int32_t w) {
  uint8_t* __restrict o0 = out[0];
  uint8_t* __restrict o1 = out[1];
  uint8_t* __restrict o2 = out[2];
  uint8_t* __restrict o3 = out[3];
  // 16-bit arithmetic (8 * 255 + 4 fits) keeps eight lanes per vector.
  for (int32_t x = 0; x < w; ++x) {
    const uint16_t p = a[x], q = b[x];
    o0[x] = static_cast<uint8_t>(static_cast<uint16_t>(7 * p + 1 * q + 4) >> 3);
    o1[x] = static_cast<uint8_t>(static_cast<uint16_t>(5 * p + 3 * q + 4) >> 3);
    o2[x] = static_cast<uint8_t>(static_cast<uint16_t>(3 * p + 5 * q + 4) >> 3);
    o3[x] = static_cast<uint8_t>(static_cast<uint16_t>(1 * p + 7 * q + 4) >> 3);
  }
}
