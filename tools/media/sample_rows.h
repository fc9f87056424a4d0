// Row routines between the planar rows of video files (8-bit samples, or 16-bit little-endian
// samples holding bitDepth bits) and the rows of the library's semi-planar frames (8-bit
// samples, or 16-bit samples in host order with the value in the most significant bits).
//
// Every routine reads and writes exactly n samples (or n chroma pairs) of each row it is given
// and nothing past them; source and destination do not overlap. File rows are byte pointers
// with no alignment; 16-bit frame rows are 2-byte aligned. The loops are plain C++ written for
// the auto-vectoriser (the file builds with -O3).
#pragma once

#include <cstddef>
#include <cstdint>

namespace nerktool {

// 16-bit file samples to frame samples: value << shift (shift = 16 - bitDepth).
void fileRowToMsb(const uint8_t* src, uint16_t* dst, size_t n, int shift);
// n U and n V file samples to n interleaved U,V frame pairs, each value << shift.
void interleaveFileRowsToMsb(const uint8_t* u, const uint8_t* v, uint16_t* uv, size_t n, int shift);
// 8-bit U and V rows to n interleaved U,V pairs.
void interleaveRows8(const uint8_t* u, const uint8_t* v, uint8_t* uv, size_t n);

// Frame samples back to bitDepth-bit file samples, rounded to nearest (ties up) and held at
// the largest value of the depth: the same arithmetic as fromMsbAligned.
void msbRowToFile(const uint16_t* src, uint8_t* dst, size_t n, int bitDepth);
// n interleaved U,V frame pairs back to a U and a V row of bitDepth-bit file samples.
void deinterleaveMsbToFileRows(const uint16_t* uv, uint8_t* u, uint8_t* v, size_t n, int bitDepth);
// n interleaved 8-bit U,V pairs to a U and a V row.
void deinterleaveRows8(const uint8_t* uv, uint8_t* u, uint8_t* v, size_t n);

// The bitwise OR of n 16-bit little-endian samples: a bit above the depth shows a sample out
// of range.
uint16_t orOfFileSamples(const uint8_t* src, size_t n);

}  // namespace nerktool
