/*
 * Converts between a TnrTuning and the flat vector of doubles that a search can vary. tuneKeys
 * picks the key list from the starting tuning's mode, and the value functions walk that list
 * through its member pointers, so its order is also the order of each value vector. Reading goes
 * through decimal(), which undoes the noise of widening a float. writeTune needs no key list: it
 * saves a whole tuning, searched or not.
 */
#include "tune_keys.h"

#include <cstdio>
#include <cstdlib>

#include "tnr_xml_parser.h"
#include "tuning_search.h"

namespace nerktnr {
namespace {

// Coarse grids within the documented ranges of the adaptive mode's keys.
const TuneKey kAdaptiveKeys[] = {
    {"Reg_adapt_global_thresh_sigma",
     "gsig",
     {2, 3, 4, 6, 8, 12, 20},
     &TnrTuning::Reg_adapt_global_thresh_sigma},
    {"Reg_adapt_pixel_thresh_sigma",
     "psig",
     {1, 1.5, 2, 3, 4, 6},
     &TnrTuning::Reg_adapt_pixel_thresh_sigma},
    {"Reg_adapt_min_cut_off_sigma",
     "minsig",
     {0, 0.5, 1, 2, 3},
     &TnrTuning::Reg_adapt_min_cut_off_sigma},
    {"Reg_adapt_max_cut_off_sigma",
     "maxsig",
     {3, 4, 5, 6, 8, 10, 14},
     &TnrTuning::Reg_adapt_max_cut_off_sigma},
    {"Reg_adapt_skip_cut_off_sigma",
     "skipsig",
     {2, 3, 4, 5, 6, 8, 12},
     &TnrTuning::Reg_adapt_skip_cut_off_sigma},
    {"Reg_adapt_frame_count_max",
     "count",
     {2, 4, 6, 8, 12, 16, 24, 32},
     &TnrTuning::Reg_adapt_frame_count_max},
    {"Reg_adapt_weight_low",
     "wlow",
     {-1, 0, 0.05, 0.1, 0.2, 0.3, 0.5},
     &TnrTuning::Reg_adapt_weight_low},
    {"Reg_adapt_pixel_thresh_sigma_low",
     "psiglo",
     {-1, 1, 1.5, 2, 3},
     &TnrTuning::Reg_adapt_pixel_thresh_sigma_low},
    {"Reg_adapt_max_cut_off_sigma_low",
     "maxsiglo",
     {-1, 2.5, 3, 3.5, 4, 5},
     &TnrTuning::Reg_adapt_max_cut_off_sigma_low},
    {"Reg_adapt_skip_cut_off_sigma_low",
     "skipsiglo",
     {-1, 2, 3, 4, 6},
     &TnrTuning::Reg_adapt_skip_cut_off_sigma_low},
    {"Reg_adapt_frame_count_max_low",
     "countlo",
     {-1, 2, 4, 6, 8},
     &TnrTuning::Reg_adapt_frame_count_max_low},
    {"Reg_adapt_low_noise_sigma",
     "siglo",
     {0.6, 0.8, 1, 1.2, 1.5},
     &TnrTuning::Reg_adapt_low_noise_sigma},
    {"Reg_adapt_high_noise_sigma",
     "sighi",
     {1.2, 1.5, 1.8, 2.2, 3},
     &TnrTuning::Reg_adapt_high_noise_sigma},
};

// Indexed by the same k as tunestudy::keyInfo and TuningSet::v, so the order must follow
// tunestudy's key numbering. A swapped pair would still compile but store values under the wrong
// keys.
float TnrTuning::*const kSevenMembers[tunestudy::kTuningKeys] = {
    &TnrTuning::Reg_diff_global_thresh_value, &TnrTuning::Reg_diff_pixel_thresh_value,
    &TnrTuning::Reg_blend_global_ratio_sdr,   &TnrTuning::Reg_blend_global_ratio_hdr,
    &TnrTuning::Reg_blend_min_cut_off_value,  &TnrTuning::Reg_blend_max_cut_off_value,
    &TnrTuning::Reg_blend_skip_cut_off_value};

// The file's value as written there: single precision back to its shortest decimal.
double decimal(float v) {
  // The float 0.3 widens to about 0.300000012; seven significant digits print it as 0.3, which
  // parses to the same double as a literal 0.3 in a grid.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(v));
  return std::strtod(buf, nullptr);
}

}  // namespace

std::vector<TuneKey> tuneKeys(const TnrTuning& start, bool wide, int values) {
  std::vector<TuneKey> keys;
  if (tnrAdaptive(start)) {
    for (const TuneKey& k : kAdaptiveKeys) keys.push_back(k);
  } else {
    for (int k = 0; k < tunestudy::kTuningKeys; ++k) {
      // A stream reads only the ratio of its depth.
      if (k == (wide ? tunestudy::kRatioSdr : tunestudy::kRatioHdr)) continue;
      const tunestudy::KeyInfo& info = tunestudy::keyInfo(k);
      keys.push_back({info.xmlKey, info.shortName, info.grid, kSevenMembers[k]});
    }
  }
  // Thinning works on the copies in keys, so the static grids stay whole for later calls.
  for (TuneKey& k : keys) k.grid = tunestudy::thinnedGrid(k.grid, values);
  return keys;
}

std::vector<double> tuneValues(const std::vector<TuneKey>& keys, const TnrTuning& t) {
  std::vector<double> v;
  for (const TuneKey& k : keys) v.push_back(decimal(t.*k.member));
  return v;
}

// t is taken by value, so the caller's tuning is unchanged and members outside keys keep their
// settings. If the lengths differ, the surplus is ignored: 13 keys with 2 values set the first
// two.
TnrTuning withValues(const std::vector<TuneKey>& keys, const std::vector<double>& values,
                     TnrTuning t) {
  for (size_t i = 0; i < keys.size() && i < values.size(); ++i) {
    t.*keys[i].member = static_cast<float>(values[i]);
  }
  return t;
}

std::string describeValues(const std::vector<TuneKey>& keys, const std::vector<double>& values) {
  std::string s;
  for (size_t i = 0; i < keys.size() && i < values.size(); ++i) {
    if (i) s += ' ';
    s += std::string(keys[i].shortName) + "=" + tunestudy::number(values[i]);
  }
  return s;
}

// The seven values are written in either mode, so an adaptive file still carries them.
bool writeTune(const std::string& path, const TnrTuning& t, const std::string& cacheName,
               std::string& err, const std::string& comment) {
  tunestudy::TuningSet seven;
  for (int k = 0; k < tunestudy::kTuningKeys; ++k) seven.v[k] = decimal(t.*kSevenMembers[k]);
  tunestudy::ExtraValues extra;
  if (tnrAdaptive(t)) {
    size_t count = 0;
    // The list comes from tnrAdaptiveKeys and not from kAdaptiveKeys, so adaptive keys that are
    // not searched are written as well.
    const TnrTuningKey* keys = tnrAdaptiveKeys(&count);
    for (size_t k = 0; k < count; ++k) {
      extra.emplace_back(keys[k].name, decimal(t.*keys[k].field));
    }
  }
  return tunestudy::writeTuningFile(path, seven, cacheName, err, comment, extra);
}

}  // namespace nerktnr
