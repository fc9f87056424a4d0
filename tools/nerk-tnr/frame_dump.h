// PNG pictures of what the filter did on one frame: the flow as a colour wheel, the difference
// image, the threshold map before and after smoothing, and the destination luma.
#pragma once

#include <string>
#include <vector>

#include "frame.h"
#include "library_log.h"
#include "nerk_tnr.h"

namespace nerktnr {

// Writes into dir the pictures that the frame produced, named frame<N>_<what>.png:
// dst_luma always; flow and diff for a temporal frame; thresh and thresh_box when the
// threshold-map blend ran. Sample planes are shown on the 8-bit scale (a normalised value of 1
// is 255). written receives the file names.
bool dumpFramePictures(const std::string& dir, int frame, TnrHandle* handle,
                       const FrameTrace& trace, const nerktool::SemiPlanarFrame& result,
                       std::vector<std::string>& written, std::string& err);

}  // namespace nerktnr
