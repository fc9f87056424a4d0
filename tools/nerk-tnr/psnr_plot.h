// An SVG line chart of the luma PSNR per frame of every test clip of a comparison.
#pragma once

#include <string>

#include "comparison.h"

namespace nerktnr {

// The whole SVG document. Frames with equal luma (infinite PSNR) are drawn at the top of the
// axis; clip names are the file names of the test clips.
std::string psnrPlotSvg(const Comparison& c);
bool writePsnrPlot(const std::string& path, const Comparison& c, std::string& err);

}  // namespace nerktnr
