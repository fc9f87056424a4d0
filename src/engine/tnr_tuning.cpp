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
  t.Reg_ocl_kernel_path = "tnr_kernels.bin";
  return t;
}
