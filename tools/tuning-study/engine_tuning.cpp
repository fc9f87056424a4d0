/*
 * Copies the engine's single-precision blend values into a TuningSet, in the order of the array in
 * engineTuning.
 */
#include "engine_tuning.h"

#include <cstdio>
#include <cstdlib>

#include "tnr_engine_inspect.h"
#include "tnr_tuning.h"

namespace tunestudy {
namespace {

// Tries one to nine significant digits until the text reads back as f: 0.1f gives 0.1, not
// 0.10000000149. Nine digits are enough for any finite float, so the final return serves NaN,
// which never compares equal.
double shortestDecimal(float f) {
  char text[32];
  for (int digits = 1; digits < 10; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(f));
    const double v = std::strtod(text, nullptr);
    if (static_cast<float>(v) == f) return v;
  }
  return static_cast<double>(f);
}

}  // namespace

bool engineTuning(const TnrHandle* handle, TuningSet& set) {
  const TnrTuning* t = tnrEngineTuning(handle);
  if (t == nullptr) return false;
  const float values[kTuningKeys] = {
      t->Reg_diff_global_thresh_value, t->Reg_diff_pixel_thresh_value,
      t->Reg_blend_global_ratio_sdr,   t->Reg_blend_global_ratio_hdr,
      t->Reg_blend_min_cut_off_value,  t->Reg_blend_max_cut_off_value,
      t->Reg_blend_skip_cut_off_value,
  };
  for (int k = 0; k < kTuningKeys; ++k) set.v[k] = shortestDecimal(values[k]);
  return true;
}

}  // namespace tunestudy
