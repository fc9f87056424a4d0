// Row routines of the exact-ratio bilinear paths for 8-bit single-channel planes: 2x and 4x
// reduction and enlargement. Each has a plain reference (_C, always built) and, on AArch64, a
// NEON version (_NEON) with bit-identical results; the unsuffixed name is the one the build
// selects. m(a, b) below is (a + b + 1) >> 1.
//
// Contract shared by all of them: they read only the source bytes named in their formula and
// write exactly the destination bytes named; nothing before the pointers or past the stated
// counts is touched. The NEON versions work on 16 destination pixels at a time (16 source
// pixels for the enlargements) and finish the tail with the reference.
#pragma once

#include <cstdint>

// 2x reduction of the row pair r0, r1 (2 * dstW bytes read from each):
// dst[x] = (r0[2x] + r0[2x+1] + r1[2x] + r1[2x+1] + 2) >> 2, x < dstW.
void druHalveRowU8_C(const uint8_t* r0, const uint8_t* r1, uint8_t* dst, int32_t dstW);

// 4x reduction from the inner rows r1, r2 of a block row: with c1 = min(4x+1, srcW-1) and
// c2 = min(4x+2, srcW-1), dst[x] = (r1[c1] + r1[c2] + r2[c1] + r2[c2]) >> 2 (truncating), x < dstW.
// Reads at most srcW bytes of each row.
void druQuarterRowU8_C(const uint8_t* r1, const uint8_t* r2, uint8_t* dst, int32_t dstW,
                       int32_t srcW);

// Inner part of the 2x enlargement along a row, for i < n (reads s[0 .. n], writes out[0 .. 2n)):
// out[2i] = m(s[i], m(s[i], s[i+1])), out[2i+1] = m(s[i+1], m(s[i], s[i+1])).
void druUpscale2SpanU8_C(const uint8_t* s, uint8_t* out, int32_t n);
// 2x enlargement of one row of srcW >= 1 pixels into 2 * srcW: the edge pixels are repeated once
// and the span above fills columns 1 .. 2 * srcW - 2.
void druUpscale2RowU8_C(const uint8_t* s, uint8_t* dst, int32_t srcW);
// Row combination of the 2x enlargement: dst[x] = m(nearRow[x], m(nearRow[x], farRow[x])).
void druUpscale2BlendU8_C(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int32_t w);

// Inner part of the 4x enlargement along a row, for i < n (reads s[0 .. n], writes
// out[0 .. 4n)): out[4i + k] = (v * s[i] + (8 - v) * s[i+1] + 4) >> 3 with v = 7, 5, 3, 1.
void druUpscale4SpanU8_C(const uint8_t* s, uint8_t* out, int32_t n);
// 4x enlargement of one row of srcW >= 1 pixels into 4 * srcW: two copies of each edge pixel
// and the span above between them.
void druUpscale4RowU8_C(const uint8_t* s, uint8_t* dst, int32_t srcW);
// Row combination of the 4x enlargement: dst[x] = (v * a[x] + (8 - v) * b[x] + 4) >> 3, 0 <= v
// <= 8.
void druUpscale4BlendU8_C(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t w, int32_t v);

// Both destination rows between two 2x-enlarged rows a and b at once, with mid = m(a, b):
// nearA[x] = m(a[x], mid[x]) (the row nearer to a), nearB[x] = m(b[x], mid[x]). The same values
// as druUpscale2BlendU8(a, b, .) and druUpscale2BlendU8(b, a, .).
void druUpscale2BlendPairU8(const uint8_t* a, const uint8_t* b, uint8_t* nearA, uint8_t* nearB,
                            int32_t w);
// The same two rows straight from the source rows s0 and s1 (srcW pixels each, enlarged along the
// row as druUpscale2RowU8 does), without the enlarged rows in between: 2 * srcW bytes of each.
void druUpscale2RowPairU8(const uint8_t* s0, const uint8_t* s1, uint8_t* nearA, uint8_t* nearB,
                          int32_t srcW);
// The four destination rows between two 4x-enlarged rows a and b at once: out[k][x] is
// druUpscale4BlendU8(a, b, ., w, v) with v = 7, 5, 3, 1 for k = 0 .. 3.
void druUpscale4BlendQuadU8(const uint8_t* a, const uint8_t* b, uint8_t* const out[4], int32_t w);

#if defined(__aarch64__)
void druHalveRowU8_NEON(const uint8_t* r0, const uint8_t* r1, uint8_t* dst, int32_t dstW);
void druQuarterRowU8_NEON(const uint8_t* r1, const uint8_t* r2, uint8_t* dst, int32_t dstW,
                          int32_t srcW);
void druUpscale2RowU8_NEON(const uint8_t* s, uint8_t* dst, int32_t srcW);
void druUpscale2BlendU8_NEON(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst,
                             int32_t w);
void druUpscale4RowU8_NEON(const uint8_t* s, uint8_t* dst, int32_t srcW);
void druUpscale4BlendU8_NEON(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t w,
                             int32_t v);
#define DRU_FAST_ROW(name) name##_NEON
#else
#define DRU_FAST_ROW(name) name##_C
#endif

// The routines the resize paths call.
inline void druHalveRowU8(const uint8_t* r0, const uint8_t* r1, uint8_t* dst, int32_t dstW) {
  DRU_FAST_ROW(druHalveRowU8)(r0, r1, dst, dstW);
}
inline void druQuarterRowU8(const uint8_t* r1, const uint8_t* r2, uint8_t* dst, int32_t dstW,
                            int32_t srcW) {
  DRU_FAST_ROW(druQuarterRowU8)(r1, r2, dst, dstW, srcW);
}
inline void druUpscale2RowU8(const uint8_t* s, uint8_t* dst, int32_t srcW) {
  DRU_FAST_ROW(druUpscale2RowU8)(s, dst, srcW);
}
inline void druUpscale2BlendU8(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst,
                               int32_t w) {
  DRU_FAST_ROW(druUpscale2BlendU8)(nearRow, farRow, dst, w);
}
inline void druUpscale4RowU8(const uint8_t* s, uint8_t* dst, int32_t srcW) {
  DRU_FAST_ROW(druUpscale4RowU8)(s, dst, srcW);
}
inline void druUpscale4BlendU8(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t w,
                               int32_t v) {
  DRU_FAST_ROW(druUpscale4BlendU8)(a, b, dst, w, v);
}

#undef DRU_FAST_ROW
