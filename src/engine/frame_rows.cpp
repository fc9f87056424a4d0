// Plain C++ reference of the frame row routines. The inner loops are simple enough for the
// compiler to vectorise on hosts without a hand-written version.
#include "frame_rows.h"

#include <cstddef>
#include <cstring>

namespace frame_rows {
namespace ref {
namespace {

// Widens both factors before multiplying, so a large row times a large step cannot overflow 32
// bits. The result counts elements, not bytes, because callers add it to typed pointers.
inline ptrdiff_t rowOffset(int32_t row, int32_t step) {
  return static_cast<ptrdiff_t>(row) * static_cast<ptrdiff_t>(step);
}

inline uint32_t sampleValue(uint8_t v) { return v; }
// The low byte is dropped before averaging, so 0x01FF counts as 1. Both overloads return at most
// 255, which keeps a rounded sum of four within 1022 and its quarter within a byte.
inline uint32_t sampleValue(uint16_t v) { return static_cast<uint32_t>(v >> 8); }

template <typename T>
void halveRows(const T* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
               int32_t rows) {
  if (src == nullptr || dst == nullptr || width < 1 || rows < 1) return;
  const int32_t pairs = width / 2;  // output columns with two source columns
  for (int32_t y = 0; 2 * y < rows; ++y) {
    // With an odd row count the last source row pairs with itself: for rows = 5, y = 2 gives r1 =
    // 4, so a and b point at the same row.
    const int32_t r1 = (2 * y + 1 < rows) ? 2 * y + 1 : rows - 1;
    const T* __restrict a = src + rowOffset(2 * y, srcStep);
    const T* __restrict b = src + rowOffset(r1, srcStep);
    // The __restrict qualifier promises that the output overlaps neither source row; a and b may
    // coincide because both are only read.
    uint8_t* __restrict out = dst + rowOffset(y, dstStep);
    for (int32_t x = 0; x < pairs; ++x) {
      const uint32_t s = sampleValue(a[2 * x]) + sampleValue(a[2 * x + 1]) + sampleValue(b[2 * x]) +
                         sampleValue(b[2 * x + 1]);
      // Adding 2 before the shift rounds halves up: samples 10, 11, 12 and 13 sum to 46, and 48 >>
      // 2 gives 12.
      out[x] = static_cast<uint8_t>((s + 2) >> 2);
    }
    // For width 5, pairs is 2 and this fills out[2]; for width 1 the loop above does nothing and
    // this is the only output.
    if (width & 1) {
      // The last sample of the row stands in for its missing right neighbour.
      const uint32_t s = 2 * (sampleValue(a[width - 1]) + sampleValue(b[width - 1]));
      out[pairs] = static_cast<uint8_t>((s + 2) >> 2);
    }
  }
}

template <typename T>
void copyRows(const T* src, int32_t srcStep, T* dst, int32_t dstStep, int32_t width, int32_t rows) {
  if (src == nullptr || dst == nullptr || width < 1 || rows < 1) return;
  for (int32_t r = 0; r < rows; ++r) {
    // Copying row by row allows different steps and leaves destination padding untouched. Source
    // and destination rows must not overlap, as memcpy requires.
    std::memcpy(dst + rowOffset(r, dstStep), src + rowOffset(r, srcStep),
                sizeof(T) * static_cast<size_t>(width));
  }
}

template <typename T>
void copyRows2(const T* src, int32_t srcStep, T* dst0, int32_t dst0Step, T* dst1, int32_t dst1Step,
               int32_t width, int32_t rows) {
  // One null destination cancels both copies, so the other is not written either.
  if (src == nullptr || dst0 == nullptr || dst1 == nullptr || width < 1 || rows < 1) return;
  for (int32_t r = 0; r < rows; ++r) {
    const T* s = src + rowOffset(r, srcStep);
    std::memcpy(dst0 + rowOffset(r, dst0Step), s, sizeof(T) * static_cast<size_t>(width));
    std::memcpy(dst1 + rowOffset(r, dst1Step), s, sizeof(T) * static_cast<size_t>(width));
  }
}

}  // namespace

void halveRowsU16(const uint16_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                  int32_t width, int32_t rows) {
  // The source pointer's type selects the template instance and with it the sampleValue overload.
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

}  // namespace ref
}  // namespace frame_rows
