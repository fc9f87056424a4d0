// PNG pictures of what the filter did on one frame: the flow as a colour wheel, the difference
// image, the threshold map before and after smoothing, the destination luma and, in the adaptive
// mode, the frame count; and a text file of the adaptive mode's fitted global motion.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "frame.h"
#include "nerk_tnr.h"
#include "tnr_frame_report.h"

namespace nerktnr {

// Writes into dir the pictures that the frame produced, named frame<N>_<what>.png:
// dst_luma always; flow and diff for a temporal frame; thresh and thresh_box when the
// threshold-map blend ran; count (the frame count of each pixel of the result, the cap white)
// for a frame that is not bypassed in the adaptive mode. Sample planes are shown on the 8-bit
// scale (a normalised value of 1 is 255). written receives the file names.
bool dumpFramePictures(const std::string& dir, int frame, TnrHandle* handle,
                       const TnrFrameReport& report, const nerktool::SemiPlanarFrame& result,
                       std::vector<std::string>& written, std::string& err);

// <dir>/motion.txt: a header line, then per temporal frame of the adaptive mode added
// "frame fitted a0 a1 a2 a3 a4 a5", the global motion fitted on it (fitted 1 when the warp used
// the fit, 0 when too few points carried weight). The file is made by the first such frame.
class MotionDump {
 public:
  static constexpr const char* kFileName = "motion.txt";
  explicit MotionDump(std::string dir) : dir_(std::move(dir)) {}
  ~MotionDump();
  MotionDump(const MotionDump&) = delete;
  MotionDump& operator=(const MotionDump&) = delete;
  // Adds the frame's line, flushed to the file; nothing for other frames or modes.
  bool add(int frame, const TnrFrameReport& report, std::string& err);
  bool close(std::string& err);

 private:
  std::string dir_;
  FILE* file_ = nullptr;
};

}  // namespace nerktnr
