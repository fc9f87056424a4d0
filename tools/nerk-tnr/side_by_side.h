// A comparison picture of planar frames: the frames side by side in the top row (colour) and
// the same crop of each, enlarged, in the bottom row (luma only, the plane the library filters).
#pragma once

#include <string>
#include <vector>

#include "frame.h"

namespace nerktnr {

// frames share size and depth. The crop is cropWidth x cropHeight at (cropX, cropY), clipped
// to the frame, and enlarged by zoom. Written as an 8-bit RGB PNG (full-range BT.601).
bool writeSideBySide(const std::string& path,
                     const std::vector<const nerktool::PlanarFrame*>& frames, int cropX, int cropY,
                     int cropWidth, int cropHeight, int zoom, std::string& err);

}  // namespace nerktnr
