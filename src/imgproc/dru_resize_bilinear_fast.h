// Row routines of the exact-ratio bilinear paths for 8-bit single-channel planes: 2x and 4x
// reduction and enlargement. Each has a plain reference (ref::, always built) and, on AArch64, a
// NEON version (neon::) with bit-identical results; the unqualified name in dru_bilinear_fast is
// the one the build selects. m(a, b) below is (a + b + 1) >> 1.
//
// Contract shared by all of them: they read only the source bytes named in their formula and
// write exactly the destination bytes named; nothing before the pointers or past the stated
// counts is touched. The NEON versions work on 16 destination pixels at a time (16 source
// pixels for the enlargements) and finish the tail with the reference; on x86-64 the 2x
// reduction has an AVX2 copy (avx2::, 32 destination pixels at a time), the others use the
// reference (built for AVX2 as well, dru_cpu_clones.h).
#pragma once

#include <cstdint>

namespace dru_bilinear_fast {

// - druHalveRowU8: 2x reduction of the row pair r0, r1 (2 * dstW bytes read from each):
//   dst[x] = (r0[2x] + r0[2x+1] + r1[2x] + r1[2x+1] + 2) >> 2, x < dstW.
// - druQuarterRowU8: 4x reduction from the inner rows r1, r2 of a block row: with
//   c1 = min(4x+1, srcW-1) and c2 = min(4x+2, srcW-1),
//   dst[x] = (r1[c1] + r1[c2] + r2[c1] + r2[c2]) >> 2 (truncating), x < dstW. Reads at most
//   srcW bytes of each row.
// - druUpscale2SpanU8 (reference only): inner part of the 2x enlargement along a row, for i < n
//   (reads s[0 .. n], writes out[0 .. 2n)): out[2i] = m(s[i], m(s[i], s[i+1])),
//   out[2i+1] = m(s[i+1], m(s[i], s[i+1])).
// - druUpscale2RowU8: 2x enlargement of one row of srcW >= 1 pixels into 2 * srcW: the edge
//   pixels are repeated once and the span above fills columns 1 .. 2 * srcW - 2.
// - druUpscale2BlendU8: row combination of the 2x enlargement:
//   dst[x] = m(nearRow[x], m(nearRow[x], farRow[x])).
// - druUpscale4SpanU8 (reference only): inner part of the 4x enlargement along a row, for i < n
//   (reads s[0 .. n], writes out[0 .. 4n)): out[4i + k] = (v * s[i] + (8 - v) * s[i+1] + 4) >> 3
//   with v = 7, 5, 3, 1.
// - druUpscale4RowU8: 4x enlargement of one row of srcW >= 1 pixels into 4 * srcW: two copies
//   of each edge pixel and the span above between them.
// - druUpscale4BlendU8: row combination of the 4x enlargement:
//   dst[x] = (v * a[x] + (8 - v) * b[x] + 4) >> 3, 0 <= v <= 8.
#define DRU_BILINEAR_FAST_DECLARE                                                                  \
  void druHalveRowU8(const uint8_t* r0, const uint8_t* r1, uint8_t* dst, int32_t dstW);            \
  void druQuarterRowU8(const uint8_t* r1, const uint8_t* r2, uint8_t* dst, int32_t dstW,           \
                       int32_t srcW);                                                              \
  void druUpscale2RowU8(const uint8_t* s, uint8_t* dst, int32_t srcW);                             \
  void druUpscale2BlendU8(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int32_t w); \
  void druUpscale4RowU8(const uint8_t* s, uint8_t* dst, int32_t srcW);                             \
  void druUpscale4BlendU8(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t w, int32_t v);

// Plain C++ reference; the spans are its building blocks (the NEON tails use them too).
namespace ref {
DRU_BILINEAR_FAST_DECLARE
void druUpscale2SpanU8(const uint8_t* s, uint8_t* out, int32_t n);
void druUpscale4SpanU8(const uint8_t* s, uint8_t* out, int32_t n);
}  // namespace ref

#if defined(__aarch64__)
// NEON, 16 destination pixels (16 source pixels for the enlargements) per step.
namespace neon {
DRU_BILINEAR_FAST_DECLARE
}  // namespace neon
using namespace neon;
#elif defined(__x86_64__)
// AVX2, 32 destination pixels per step, for the 2x reduction only; the unqualified
// druHalveRowU8 picks it at run time where the processor has AVX2, else the reference.
namespace avx2 {
void druHalveRowU8(const uint8_t* r0, const uint8_t* r1, uint8_t* dst, int32_t dstW);
}  // namespace avx2
void druHalveRowU8(const uint8_t* r0, const uint8_t* r1, uint8_t* dst, int32_t dstW);
using ref::druQuarterRowU8;
using ref::druUpscale2BlendU8;
using ref::druUpscale2RowU8;
using ref::druUpscale4BlendU8;
using ref::druUpscale4RowU8;
#else
using namespace ref;
#endif

#undef DRU_BILINEAR_FAST_DECLARE

}  // namespace dru_bilinear_fast

// Both destination rows between two 2x-enlarged rows a and b at once, with mid = m(a, b):
// nearA[x] = m(a[x], mid[x]) (the row nearer to a), nearB[x] = m(b[x], mid[x]). The same values
// as dru_bilinear_fast::druUpscale2BlendU8(a, b, .) and (b, a, .).
void druUpscale2BlendPairU8(const uint8_t* a, const uint8_t* b, uint8_t* nearA, uint8_t* nearB,
                            int32_t w);
// The same two rows straight from the source rows s0 and s1 (srcW pixels each, enlarged along the
// row as druUpscale2RowU8 does), without the enlarged rows in between: 2 * srcW bytes of each.
void druUpscale2RowPairU8(const uint8_t* s0, const uint8_t* s1, uint8_t* nearA, uint8_t* nearB,
                          int32_t srcW);
// The four destination rows between two 4x-enlarged rows a and b at once: out[k][x] is
// druUpscale4BlendU8(a, b, ., w, v) with v = 7, 5, 3, 1 for k = 0 .. 3.
void druUpscale4BlendQuadU8(const uint8_t* a, const uint8_t* b, uint8_t* const out[4], int32_t w);
