// The per-frame CSV of nerk-tnr denoise --stats, filled from the engine's frame report.
#pragma once

#include <cstdio>
#include <string>

#include "tnr_frame_report.h"

namespace nerktnr {

// Columns: frame,path,global_diff_sum,diff_value,branch,ms,sigma. path is first, temporal or
// bypass; branch is thresh_map or cut_off for a temporal frame and empty otherwise, as are the
// two difference columns. sigma is the noise sigma the adaptive mode used (8-bit scale), empty
// in the specified mode and for a bypassed frame.
class FrameStatsCsv {
 public:
  ~FrameStatsCsv();
  // path "-" writes to standard output.
  bool open(const std::string& path, std::string& err);
  // One row, flushed to the file: the file holds whole rows whatever ends the run. false with
  // a reason when the write fails.
  bool add(int frame, const TnrFrameReport& report, double ms, std::string& err);
  bool close(std::string& err);

 private:
  FILE* file_ = nullptr;
  std::string path_;
};

}  // namespace nerktnr
