// NEON versions of the frame row routines: 16 source samples per step with 128-bit loads and
// stores; the samples left after the last whole block are finished one at a time, so no access
// goes past the row end.
#include <arm_neon.h>

#include <cstddef>

#include "frame_rows.h"

namespace frame_rows {
namespace neon {
namespace {

constexpr int32_t kBlock = 16;

// Both factors are widened before the multiplication, so the offset of a far row does not overflow
// 32 bits. The step counts elements of the pointer it is added to, not bytes.
inline ptrdiff_t rowOffset(int32_t row, int32_t step) {
  return static_cast<ptrdiff_t>(row) * static_cast<ptrdiff_t>(step);
}

// One output sample from the 2 x 2 source samples at column 2x (scalar tail).
inline uint8_t halveTail(uint32_t a0, uint32_t a1, uint32_t b0, uint32_t b1) {
  // The largest sum is 4 * 255 + 2 = 1022, and 1022 >> 2 = 255, so the cast loses nothing. An
  // exact half rounds up (1 + 1 + 0 + 0 gives 1), as in the rounding shift of halveBlock; with
  // another rounding the tail columns would differ from the block columns.
  return static_cast<uint8_t>((a0 + a1 + b0 + b1 + 2) >> 2);
}

// 16 column sums of two rows of 16 bytes in two vectors of eight 16-bit lanes, added pairwise
// and narrowed with a rounding shift by 2 into 8 output bytes.
inline uint8x8_t halveBlock(uint8x16_t a, uint8x16_t b) {
  const uint16x8_t lo = vaddl_u8(vget_low_u8(a), vget_low_u8(b));
  const uint16x8_t hi = vaddl_high_u8(a, b);
  // The pairwise sums reach at most 4 * 255 = 1020 and so fit the 16-bit lanes. The pairs of lo
  // come first in the result, which keeps the eight outputs in column order.
  return vrshrn_n_u16(vpaddq_u16(lo, hi), 2);
}

// The upper bytes of 16 little-endian 16-bit samples.
inline uint8x16_t upperBytes(const uint16_t* p) {
  // The load separates 32 bytes into even and odd positions; the odd ones give the same values as
  // the shift by 8 in sampleValue.
  return vld2q_u8(reinterpret_cast<const uint8_t*>(p)).val[1];
}

template <typename T>
inline uint32_t sampleValue(T v);
template <>
inline uint32_t sampleValue<uint8_t>(uint8_t v) {
  return v;
}
template <>
inline uint32_t sampleValue<uint16_t>(uint16_t v) {
  // The low byte is dropped before the averaging, not after it: 0x01FF counts as 1. This has to
  // agree with loadValues, which supplies the columns inside whole blocks.
  return static_cast<uint32_t>(v >> 8);
}

inline uint8x16_t loadValues(const uint8_t* p) { return vld1q_u8(p); }
inline uint8x16_t loadValues(const uint16_t* p) { return upperBytes(p); }

template <typename T>
void halveRows(const T* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
               int32_t rows) {
  if (src == nullptr || dst == nullptr || width < 1 || rows < 1) return;
  const int32_t pairs = width / 2;
  // Counted in output samples, 8 for each whole block of 16 source samples. A width of 37 gives
  // pairs = 18 and blockPairs = 16: two vector steps, two scalar pairs, then the odd last column.
  const int32_t blockPairs = (width / kBlock) * (kBlock / 2);
  for (int32_t y = 0; 2 * y < rows; ++y) {
    // With an odd row count the last row is paired with itself: for rows = 5, y = 2 reads row 4
    // twice instead of a row past the end.
    const int32_t r1 = (2 * y + 1 < rows) ? 2 * y + 1 : rows - 1;
    const T* a = src + rowOffset(2 * y, srcStep);
    const T* b = src + rowOffset(r1, srcStep);
    uint8_t* out = dst + rowOffset(y, dstStep);
    int32_t x = 0;
    for (; x < blockPairs; x += kBlock / 2) {
      vst1_u8(out + x, halveBlock(loadValues(a + 2 * x), loadValues(b + 2 * x)));
    }
    for (; x < pairs; ++x) {
      out[x] = halveTail(sampleValue(a[2 * x]), sampleValue(a[2 * x + 1]), sampleValue(b[2 * x]),
                         sampleValue(b[2 * x + 1]));
    }
    // The last sample of an odd width counts twice. For width = 5 this writes out[2] from column
    // 4, so each output row needs (width + 1) / 2 entries.
    if (width & 1) {
      const uint32_t av = sampleValue(a[width - 1]), bv = sampleValue(b[width - 1]);
      out[pairs] = halveTail(av, av, bv, bv);
    }
  }
}

inline void copyBlock(const uint8_t* s, uint8_t* d) { vst1q_u8(d, vld1q_u8(s)); }
inline void copyBlock(const uint16_t* s, uint16_t* d) {
  vst1q_u16(d, vld1q_u16(s));
  vst1q_u16(d + 8, vld1q_u16(s + 8));
}
inline void copyBlock2(const uint8_t* s, uint8_t* d0, uint8_t* d1) {
  const uint8x16_t v = vld1q_u8(s);
  vst1q_u8(d0, v);
  vst1q_u8(d1, v);
}
inline void copyBlock2(const uint16_t* s, uint16_t* d0, uint16_t* d1) {
  // Both halves are loaded before the first store, so one read of the source block serves both
  // destinations.
  const uint16x8_t v0 = vld1q_u16(s), v1 = vld1q_u16(s + 8);
  vst1q_u16(d0, v0);
  vst1q_u16(d0 + 8, v1);
  vst1q_u16(d1, v0);
  vst1q_u16(d1 + 8, v1);
}

template <typename T>
void copyRows(const T* src, int32_t srcStep, T* dst, int32_t dstStep, int32_t width, int32_t rows) {
  if (src == nullptr || dst == nullptr || width < 1 || rows < 1) return;
  // The part of the width covered by whole blocks: 32 for a width of 37, which leaves 5 samples to
  // the scalar loop. Elements between the width and the row step are not written.
  const int32_t blocks = width - width % kBlock;
  for (int32_t r = 0; r < rows; ++r) {
    const T* s = src + rowOffset(r, srcStep);
    T* d = dst + rowOffset(r, dstStep);
    int32_t x = 0;
    for (; x < blocks; x += kBlock) copyBlock(s + x, d + x);
    for (; x < width; ++x) d[x] = s[x];
  }
}

template <typename T>
void copyRows2(const T* src, int32_t srcStep, T* dst0, int32_t dst0Step, T* dst1, int32_t dst1Step,
               int32_t width, int32_t rows) {
  // Both destinations are required: if either one is null, the other is not written.
  if (src == nullptr || dst0 == nullptr || dst1 == nullptr || width < 1 || rows < 1) return;
  const int32_t blocks = width - width % kBlock;
  for (int32_t r = 0; r < rows; ++r) {
    const T* s = src + rowOffset(r, srcStep);
    T* d0 = dst0 + rowOffset(r, dst0Step);
    T* d1 = dst1 + rowOffset(r, dst1Step);
    int32_t x = 0;
    for (; x < blocks; x += kBlock) copyBlock2(s + x, d0 + x, d1 + x);
    for (; x < width; ++x) {
      d0[x] = s[x];
      d1[x] = s[x];
    }
  }
}

}  // namespace

void halveRowsU16(const uint16_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                  int32_t width, int32_t rows) {
  halveRows(src, srcStep, dst, dstStep, width, rows);
}

void halveRowsU8(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                 int32_t rows) {
  halveRows(src, srcStep, dst, dstStep, width, rows);
}

void copyRowsU16(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep,
                 int32_t width, int32_t rows) {
  copyRows(src, srcStep, dst, dstStep, width, rows);
}

void copyRowsU8(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                int32_t rows) {
  copyRows(src, srcStep, dst, dstStep, width, rows);
}

void copyRows2U16(const uint16_t* src, int32_t srcStep, uint16_t* dst0, int32_t dst0Step,
                  uint16_t* dst1, int32_t dst1Step, int32_t width, int32_t rows) {
  copyRows2(src, srcStep, dst0, dst0Step, dst1, dst1Step, width, rows);
}

void copyRows2U8(const uint8_t* src, int32_t srcStep, uint8_t* dst0, int32_t dst0Step,
                 uint8_t* dst1, int32_t dst1Step, int32_t width, int32_t rows) {
  copyRows2(src, srcStep, dst0, dst0Step, dst1, dst1Step, width, rows);
}

}  // namespace neon
}  // namespace frame_rows
