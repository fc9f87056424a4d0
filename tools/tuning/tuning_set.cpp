/*
 * Holds the table that ties a tuning value's index to its names, range and search grid, and
 * converts sets of values to and from text. Parsing of overrides, the one-line description and the
 * XML writer all go through this table, so a name or its place is changed here alone. Numbers are
 * printed by one routine, which keeps reports and tuning files in the same decimal form.
 */
#include "tuning_set.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace tunestudy {
namespace {

const std::vector<double> kThreshGrid = {2, 3, 4, 5, 6, 8, 10, 12, 14, 16, 20, 25, 30, 40};
const std::vector<double> kRatioGrid = {0.3,  0.4, 0.5,  0.55, 0.6, 0.65, 0.7,
                                        0.75, 0.8, 0.85, 0.88, 0.9, 0.93, 0.95};
const std::vector<double> kMinGrid = {0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 16, 20};
const std::vector<double> kCutOffGrid = {5, 8, 10, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80};

// The rows must stand in the order of TuningKey, because that enum indexes both this table and
// TuningSet::v. The grids are defined above it because the rows copy them during initialization,
// which runs in order of definition.
const KeyInfo kKeys[kTuningKeys] = {
    {"Reg_diff_global_thresh_value", "gthr", 2, 40, kThreshGrid},
    {"Reg_diff_pixel_thresh_value", "pthr", 2, 40, kThreshGrid},
    {"Reg_blend_global_ratio_sdr", "sdr", 0.3, 0.95, kRatioGrid},
    {"Reg_blend_global_ratio_hdr", "hdr", 0.3, 0.95, kRatioGrid},
    {"Reg_blend_min_cut_off_value", "min", 0, 20, kMinGrid},
    {"Reg_blend_max_cut_off_value", "max", 5, 80, kCutOffGrid},
    {"Reg_blend_skip_cut_off_value", "skip", 5, 80, kCutOffGrid},
};

}  // namespace

std::string number(double v) {
  char buf[32];
  // Digits are added until the text reads back as v without an exponent: 0.55 fails as 0.6 and
  // stops at 0.55, while 40 passes over 4e+01 and stops at 40. Seventeen digits are enough for any
  // finite double to read back exactly.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    if (std::strtod(buf, nullptr) == v && std::strchr(buf, 'e') == nullptr) break;
  }
  return buf;
}

// key must be from 0 to kTuningKeys - 1, so the -1 of findKey has to be handled before calling
// this.
const KeyInfo& keyInfo(int key) { return kKeys[key]; }

int findKey(const std::string& name) {
  for (int k = 0; k < kTuningKeys; ++k) {
    if (name == kKeys[k].shortName || name == kKeys[k].xmlKey) return k;
  }
  return -1;
}

std::string describe(const TuningSet& set) {
  std::string s;
  for (int k = 0; k < kTuningKeys; ++k) {
    if (k) s += ' ';
    s += std::string(kKeys[k].shortName) + "=" + number(set.v[k]);
  }
  return s;
}

// Items are applied from left to right, so a repeated name takes its last value, and items before
// a bad one stay applied when this returns false. Empty items, as in "gthr=12,,sdr=0.7", are
// skipped.
bool applyOverrides(const std::string& changes, TuningSet& set, std::string& err) {
  size_t at = 0;
  while (at < changes.size()) {
    size_t end = changes.find(',', at);
    if (end == std::string::npos) end = changes.size();
    const std::string item = changes.substr(at, end - at);
    at = end + 1;
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    const int key = eq == std::string::npos ? -1 : findKey(item.substr(0, eq));
    if (key < 0) {
      err = "unknown tuning value in '" + item + "' (names: gthr pthr sdr hdr min max skip)";
      return false;
    }
    const std::string text = item.substr(eq + 1);
    char* stop = nullptr;
    const double v = std::strtod(text.c_str(), &stop);
    // The stop check rejects trailing text such as 12x, and isfinite rejects inf and nan, which
    // strtod accepts. The searched range lo to hi is not enforced here.
    if (text.empty() || *stop != '\0' || !std::isfinite(v) || v < 0) {
      err = "'" + text + "' is not a non-negative number (in '" + item + "')";
      return false;
    }
    set.v[key] = v;
  }
  return true;
}

bool writeTuningFile(const std::string& path, const TuningSet& set, const std::string& cacheName,
                     std::string& err, const std::string& comment, const ExtraValues& extra) {
  if (comment.find("--") != std::string::npos) {
    err = "an XML comment cannot hold \"--\"";
    return false;
  }
  std::ofstream out(path, std::ios::trunc);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  if (!comment.empty()) out << "<!-- " << comment << " -->\n";
  out << "<TNR_CONFIG>\n";
  for (int k = 0; k < kTuningKeys; ++k) {
    out << "  <" << kKeys[k].xmlKey << ">" << number(set.v[k]) << "</" << kKeys[k].xmlKey << ">\n";
  }
  for (const auto& e : extra) {
    out << "  <" << e.first << ">" << number(e.second) << "</" << e.first << ">\n";
  }
  out << "  <Reg_ocl_kernel_path>" << cacheName << "</Reg_ocl_kernel_path>\n</TNR_CONFIG>\n";
  // Closing first flushes the buffer, so the check below also catches a write that fails only at
  // the end, besides a failed open.
  out.close();
  if (!out) {
    err = "cannot write the tuning file " + path;
    return false;
  }
  return true;
}

bool sameAsStored(const TuningSet& a, const TuningSet& b) {
  for (int k = 0; k < kTuningKeys; ++k) {
    // Each value is compared as the library stores it, in single precision.
    if (std::fabs(static_cast<double>(static_cast<float>(a.v[k])) -
                  static_cast<double>(static_cast<float>(b.v[k]))) > 5e-7) {
      return false;
    }
  }
  return true;
}

}  // namespace tunestudy
