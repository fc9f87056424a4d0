// Conversions between the planar 4:2:0 frames of files and the semi-planar frames of the
// library, and between LSB-aligned samples of 8 to 16 bits and the MSB-aligned 16-bit layout.
#pragma once

#include <cstdint>
#include <string>

#include "frame.h"

namespace nerktool {

// A sample of bitDepth bits moved to the top of 16 bits (the low bits zero).
inline uint16_t toMsbAligned(uint16_t value, int bitDepth) {
  return static_cast<uint16_t>(value << (16 - bitDepth));
}

// A 16-bit MSB-aligned sample brought back to bitDepth bits, rounded to nearest (ties up) and
// held at the largest value of the depth. Exact inverse of toMsbAligned.
inline uint16_t fromMsbAligned(uint16_t value, int bitDepth) {
  const int shift = 16 - bitDepth;
  if (shift == 0) return value;
  const unsigned rounded = (static_cast<unsigned>(value) + (1u << (shift - 1))) >> shift;
  const unsigned maxValue = (1u << bitDepth) - 1;
  return static_cast<uint16_t>(rounded > maxValue ? maxValue : rounded);
}

// Interleaves U and V behind the luma. wide = true gives 16-bit MSB-aligned samples (any
// depth), wide = false keeps 8-bit samples (8-bit input only). Width and height must be even.
bool planarToSemiPlanar(const PlanarFrame& in, bool wide, SemiPlanarFrame& out, std::string& err);

// The inverse: splits U and V into planes of bitDepth bits. Wide input is brought back with
// fromMsbAligned; 8-bit input needs bitDepth 8.
bool semiPlanarToPlanar(const SemiPlanarFrame& in, int bitDepth, PlanarFrame& out,
                        std::string& err);

// The samples of one y4m frame as the file stores them (the Y, U and V planes back to back,
// 16-bit little-endian above 8 bits) into semi-planar rows of the same even size: 8-bit rows
// for 8-bit samples, MSB-aligned 16-bit rows for deeper ones (rows.wide is bitDepth > 8).
void y4mSamplesToRows(const uint8_t* samples, int bitDepth, const SemiPlanarRows& rows);
// The inverse, rounding as fromMsbAligned does.
void rowsToY4mSamples(const SemiPlanarRows& rows, int bitDepth, uint8_t* samples);

// One raw semi-planar frame as stored (nv12 or p010: the rows of both planes back to back,
// 16-bit samples little-endian) into rows of the same size and sample width, and back.
void rawSamplesToRows(const uint8_t* samples, const SemiPlanarRows& rows);
void rowsToRawSamples(const SemiPlanarRows& rows, uint8_t* samples);

}  // namespace nerktool
