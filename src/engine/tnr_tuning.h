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
  // Noise-adaptive mode. Reg_adapt_enable 0 runs the filter exactly as the seven values above
  // say; 1 estimates the luma noise sigma of every frame (or takes the caller's) and derives
  // the thresholds from it, the values above then serve only as the global ratios. A loaded
  // tuning file without Reg_adapt_enable means 0; the built-in value is 1.
  float Reg_adapt_enable;
  // Multiples of the noise sigma (8-bit scale) that stand in for the thresholds above.
  float Reg_adapt_global_thresh_sigma;
  float Reg_adapt_pixel_thresh_sigma;
  float Reg_adapt_min_cut_off_sigma;
  float Reg_adapt_max_cut_off_sigma;
  float Reg_adapt_skip_cut_off_sigma;
  // Weight of a frame's own estimate in the sigma carried over frames (1: no smoothing).
  float Reg_adapt_sigma_smoothing;
  // Smallest sigma used (8-bit scale), so that a clean source keeps thresholds above 0.
  float Reg_adapt_sigma_floor;
  // Largest distance (pixels of the halved luma) between a local flow vector and the fitted
  // global motion at which the warp takes the global motion.
  float Reg_adapt_motion_tolerance;
  // Largest effective frame count of a pixel's recursive average: the previous result then
  // takes at most the weight cap / (cap + 1).
  float Reg_adapt_frame_count_max;
  // 1: the local brightness change of the warped previous result is taken out of the
  // differences before the cut decision and the threshold map, and out of the blended value;
  // 0: not.
  float Reg_adapt_brightness_enable;
  // Lower end, as a fraction of the pixel's threshold, of a smooth current-frame weight; a
  // negative value keeps the linear weight min(difference / threshold, 1).
  float Reg_adapt_weight_low;
  // Low-noise multiples: at a sigma at or below Reg_adapt_low_noise_sigma the pixel threshold,
  // the max and skip cut-offs and the frame-count cap take these values in place of the ones
  // above; at or above Reg_adapt_high_noise_sigma the ones above; in between the straight
  // line between the two. A negative low value keeps the value above at every sigma.
  float Reg_adapt_pixel_thresh_sigma_low;
  float Reg_adapt_max_cut_off_sigma_low;
  float Reg_adapt_skip_cut_off_sigma_low;
  float Reg_adapt_frame_count_max_low;
  float Reg_adapt_low_noise_sigma;
  float Reg_adapt_high_noise_sigma;
  // Brightness bands of the noise estimate (1: one quantile over the frame; more: one per band
  // of the blocks' mean level, combined as the rms over the frame).
  float Reg_adapt_noise_bands;
  // Threads (the calling one included) that share the flow's stripes, 1 to 8: the same flow
  // from any count. A loaded tuning file without Reg_flow_threads means 1; the built-in value
  // is 4.
  float Reg_flow_threads;
  // File name of the program-binary cache inside the caller's work directory; after the
  // engine's early initialisation, the full cache path (empty: no cache is used).
  std::string Reg_ocl_kernel_path;
};

// The built-in defaults.
TnrTuning tnrDefaultTuning();

// Whether the tuning selects the noise-adaptive mode.
inline bool tnrAdaptive(const TnrTuning& t) { return t.Reg_adapt_enable >= 0.5f; }
