/*
 * Fills a TnrTuning field by field, ready for TnrXmlParser::parse to overwrite the values the XML
 * file supplies. The struct has no member initialisers, so a float without an assignment here
 * would be returned indeterminate.
 */
#include "tnr_tuning.h"

// Keep these in step with config/tnr_tuning.xml and docs/tuning.md.
TnrTuning tnrDefaultTuning() {
  TnrTuning t;
  t.Reg_diff_global_thresh_value = 12.0f;
  t.Reg_diff_pixel_thresh_value = 12.0f;
  t.Reg_blend_global_ratio_sdr = 0.85f;
  t.Reg_blend_global_ratio_hdr = 0.85f;
  t.Reg_blend_min_cut_off_value = 0.0f;
  t.Reg_blend_max_cut_off_value = 24.0f;
  t.Reg_blend_skip_cut_off_value = 20.0f;
  t.Reg_adapt_enable = 1.0f;
  t.Reg_adapt_global_thresh_sigma = 4.0f;
  t.Reg_adapt_pixel_thresh_sigma = 2.0f;
  t.Reg_adapt_min_cut_off_sigma = 0.0f;
  t.Reg_adapt_max_cut_off_sigma = 7.0f;
  t.Reg_adapt_skip_cut_off_sigma = 4.0f;
  t.Reg_adapt_sigma_smoothing = 0.3f;
  t.Reg_adapt_sigma_floor = 0.25f;
  t.Reg_adapt_motion_tolerance = 1.5f;
  t.Reg_adapt_frame_count_max = 8.0f;
  t.Reg_adapt_brightness_enable = 1.0f;
  t.Reg_adapt_weight_low = 0.1f;
  t.Reg_adapt_pixel_thresh_sigma_low = 1.0f;
  t.Reg_adapt_max_cut_off_sigma_low = 3.5f;
  // Negative, so the skip cut-off multiple stays 4.0 at every sigma, while the pixel threshold
  // multiple falls from 2.0 to 1.0 at low noise.
  t.Reg_adapt_skip_cut_off_sigma_low = -1.0f;
  t.Reg_adapt_frame_count_max_low = 4.0f;
  t.Reg_adapt_low_noise_sigma = 1.1f;
  t.Reg_adapt_high_noise_sigma = 1.3f;
  t.Reg_adapt_noise_bands = 8.0f;
  t.Reg_flow_threads = 4.0f;
  t.Reg_ocl_kernel_path = "tnr_kernels.bin";
  return t;
}
