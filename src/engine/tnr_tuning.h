// The engine's tuning values: seven blend settings and the program-binary cache file name,
// read from the XML tuning file (see TnrXmlParser). The library's built-in defaults, which a
// missing file or a missing key leaves in place, live in tnr_tuning.cpp and match the shipped
// config/tnr_tuning.xml.
#pragma once

#include <string>

struct TnrTuning {
  // Mean absolute luma difference per pixel (8-bit scale) above which a frame takes the
  // cut-off blend instead of the threshold-map blend.
  float Reg_diff_global_thresh_value;
  // Per-pixel difference (8-bit scale) below which a map cell counts as static.
  float Reg_diff_pixel_thresh_value;
  // Weight of the warped previous result in the global blend: 8-bit and 16-bit streams.
  float Reg_blend_global_ratio_sdr;
  float Reg_blend_global_ratio_hdr;
  // Thresholds of moving and of static map cells (8-bit scale).
  float Reg_blend_min_cut_off_value;
  float Reg_blend_max_cut_off_value;
  // Difference (8-bit scale) that gives the current frame full weight in the cut-off blend.
  float Reg_blend_skip_cut_off_value;
  // File name of the program-binary cache inside the caller's work directory; after the
  // engine's early initialisation, the full cache path (empty: no cache is used).
  std::string Reg_ocl_kernel_path;
};

// The built-in defaults.
TnrTuning tnrDefaultTuning();
