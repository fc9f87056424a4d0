// Row routines of the CPU frame operations: 2 x 2 halving into 8-bit samples and plane copies
// to one or two destinations, on 8-bit or 16-bit (little-endian) samples.
//
// Contract shared by every routine:
// - `src` / `dst*` point at the first sample of row 0; a row step is counted in elements of the
//   routine's sample type and may be larger than the width. Row r starts at r * step.
// - `width` is the number of source samples per row, `rows` the number of source rows.
// - A routine does nothing when one of its addresses is null, or when width or rows is < 1.
// - Nothing outside the rectangle being read is read: the vector versions handle whole blocks of
//   16 source samples and finish the row one output sample at a time, so they never read or
//   write past the row end. No memory is allocated.
// - Halving: output row y (2y < rows) averages source rows 2y and min(2y + 1, rows - 1); output
//   column x (2x < width) averages columns 2x and 2x + 1, where an odd width lets the last
//   sample of the row stand in for the missing column 2x + 1. Output = (sum of 4 + 2) >> 2.
//   16-bit sources use the upper byte of each sample (sample >> 8). Only the first
//   ceil(rows / 2) rows of ceil(width / 2) samples of the destination are written.
//
// The unqualified names are the versions selected for this build (NEON on AArch64, the plain
// C++ reference elsewhere); `ref::` always names the reference, which gives identical results.
#pragma once

#include <cstdint>

namespace frame_rows {

#define NERK_FRAME_ROWS_DECLARE                                                             \
  void halveRowsU16(const uint16_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,    \
                    int32_t width, int32_t rows);                                           \
  void halveRowsU8(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,      \
                   int32_t width, int32_t rows);                                            \
  void copyRowsU16(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep,    \
                   int32_t width, int32_t rows);                                            \
  void copyRowsU8(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,       \
                  int32_t width, int32_t rows);                                             \
  void copyRows2U16(const uint16_t* src, int32_t srcStep, uint16_t* dst0, int32_t dst0Step, \
                    uint16_t* dst1, int32_t dst1Step, int32_t width, int32_t rows);         \
  void copyRows2U8(const uint8_t* src, int32_t srcStep, uint8_t* dst0, int32_t dst0Step,    \
                   uint8_t* dst1, int32_t dst1Step, int32_t width, int32_t rows);

// Plain C++ reference.
namespace ref {
NERK_FRAME_ROWS_DECLARE
}  // namespace ref

#if defined(__aarch64__)
// NEON, 16 source samples per step.
namespace neon {
NERK_FRAME_ROWS_DECLARE
}  // namespace neon
using namespace neon;
#else
using namespace ref;
#endif

#undef NERK_FRAME_ROWS_DECLARE

}  // namespace frame_rows
