// Colour coding of a flow field for viewing: hue gives the direction, saturation the magnitude
// relative to the largest magnitude of the field, full brightness.
#pragma once

#include <cstdint>
#include <vector>

namespace nerktool {

// RGB bytes (width * height * 3) for the flow (u, v), each width * height floats row by row.
// A field without motion (or whose largest magnitude is not finite) is white; non-finite
// vectors are black.
std::vector<uint8_t> flowToRgb(const float* u, const float* v, int width, int height);

// Colour of one vector: saturation = magnitude / maxMagnitude (at most 1), hue from atan2(v, u).
void flowColor(float u, float v, float maxMagnitude, uint8_t rgb[3]);

}  // namespace nerktool
