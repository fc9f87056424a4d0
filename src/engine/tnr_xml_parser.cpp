#include "tnr_xml_parser.h"

#include <tinyxml2.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "nerk_log.h"
#include "regular_file.h"

namespace {

using FloatKey = TnrTuningKey;

constexpr FloatKey kFloatKeys[] = {
    {"Reg_diff_global_thresh_value", &TnrTuning::Reg_diff_global_thresh_value},
    {"Reg_diff_pixel_thresh_value", &TnrTuning::Reg_diff_pixel_thresh_value},
    {"Reg_blend_global_ratio_sdr", &TnrTuning::Reg_blend_global_ratio_sdr},
    {"Reg_blend_global_ratio_hdr", &TnrTuning::Reg_blend_global_ratio_hdr},
    {"Reg_blend_min_cut_off_value", &TnrTuning::Reg_blend_min_cut_off_value},
    {"Reg_blend_max_cut_off_value", &TnrTuning::Reg_blend_max_cut_off_value},
    {"Reg_blend_skip_cut_off_value", &TnrTuning::Reg_blend_skip_cut_off_value},
};
// The noise-adaptive mode's keys; read only when the file switches the mode on.
constexpr const char kAdaptKey[] = "Reg_adapt_enable";
constexpr FloatKey kAdaptKeys[] = {
    {kAdaptKey, &TnrTuning::Reg_adapt_enable},
    {"Reg_adapt_global_thresh_sigma", &TnrTuning::Reg_adapt_global_thresh_sigma},
    {"Reg_adapt_pixel_thresh_sigma", &TnrTuning::Reg_adapt_pixel_thresh_sigma},
    {"Reg_adapt_min_cut_off_sigma", &TnrTuning::Reg_adapt_min_cut_off_sigma},
    {"Reg_adapt_max_cut_off_sigma", &TnrTuning::Reg_adapt_max_cut_off_sigma},
    {"Reg_adapt_skip_cut_off_sigma", &TnrTuning::Reg_adapt_skip_cut_off_sigma},
    {"Reg_adapt_sigma_smoothing", &TnrTuning::Reg_adapt_sigma_smoothing},
    {"Reg_adapt_sigma_floor", &TnrTuning::Reg_adapt_sigma_floor},
    {"Reg_adapt_motion_tolerance", &TnrTuning::Reg_adapt_motion_tolerance},
    {"Reg_adapt_frame_count_max", &TnrTuning::Reg_adapt_frame_count_max},
    {"Reg_adapt_brightness_enable", &TnrTuning::Reg_adapt_brightness_enable},
    {"Reg_adapt_weight_low", &TnrTuning::Reg_adapt_weight_low},
    {"Reg_adapt_pixel_thresh_sigma_low", &TnrTuning::Reg_adapt_pixel_thresh_sigma_low},
    {"Reg_adapt_max_cut_off_sigma_low", &TnrTuning::Reg_adapt_max_cut_off_sigma_low},
    {"Reg_adapt_skip_cut_off_sigma_low", &TnrTuning::Reg_adapt_skip_cut_off_sigma_low},
    {"Reg_adapt_frame_count_max_low", &TnrTuning::Reg_adapt_frame_count_max_low},
    {"Reg_adapt_low_noise_sigma", &TnrTuning::Reg_adapt_low_noise_sigma},
    {"Reg_adapt_high_noise_sigma", &TnrTuning::Reg_adapt_high_noise_sigma},
    {"Reg_adapt_noise_bands", &TnrTuning::Reg_adapt_noise_bands},
};
// Read on its own: a file without it runs the flow on the calling thread alone.
constexpr FloatKey kThreadsKey = {"Reg_flow_threads", &TnrTuning::Reg_flow_threads};
constexpr const char kKernelPathKey[] = "Reg_ocl_kernel_path";

// The values that have a meaning, per key; a key without a line here takes any finite number.
// Differences and cut-offs are on the 8-bit scale, but a cut-off above 255 is kept (the
// threshold map stores it as 1.0, "never reached").
struct KeyRange {
  const char* name;
  float min;
  float max;
};

constexpr float kUnbounded = std::numeric_limits<float>::max();
constexpr KeyRange kKeyRanges[] = {
    {"Reg_diff_global_thresh_value", 0.0f, kUnbounded},
    {"Reg_diff_pixel_thresh_value", 0.0f, kUnbounded},
    {"Reg_blend_global_ratio_sdr", 0.0f, 1.0f},
    {"Reg_blend_global_ratio_hdr", 0.0f, 1.0f},
    {"Reg_blend_min_cut_off_value", 0.0f, kUnbounded},
    {"Reg_blend_max_cut_off_value", 0.0f, kUnbounded},
    {"Reg_blend_skip_cut_off_value", 0.0f, kUnbounded},
    {"Reg_adapt_enable", 0.0f, 1.0f},
    {"Reg_adapt_global_thresh_sigma", 1.0f, 30.0f},
    {"Reg_adapt_pixel_thresh_sigma", 0.5f, 10.0f},
    {"Reg_adapt_min_cut_off_sigma", 0.0f, 5.0f},
    {"Reg_adapt_max_cut_off_sigma", 1.0f, 20.0f},
    {"Reg_adapt_skip_cut_off_sigma", 1.0f, 20.0f},
    {"Reg_adapt_sigma_smoothing", 0.0f, 1.0f},
    {"Reg_adapt_sigma_floor", 0.0f, 10.0f},
    {"Reg_adapt_motion_tolerance", 0.0f, 4.0f},
    {"Reg_adapt_frame_count_max", 1.0f, 60.0f},
    {"Reg_adapt_brightness_enable", 0.0f, 1.0f},
    // Negative: the linear weight.
    {"Reg_adapt_weight_low", -1.0f, 0.99f},
    // The low-noise values: their key's range, or -1 (none).
    {"Reg_adapt_pixel_thresh_sigma_low", -1.0f, 10.0f},
    {"Reg_adapt_max_cut_off_sigma_low", -1.0f, 20.0f},
    {"Reg_adapt_skip_cut_off_sigma_low", -1.0f, 20.0f},
    {"Reg_adapt_frame_count_max_low", -1.0f, 60.0f},
    {"Reg_adapt_low_noise_sigma", 0.0f, 20.0f},
    {"Reg_adapt_high_noise_sigma", 0.0f, 20.0f},
    {"Reg_adapt_noise_bands", 1.0f, 16.0f},
    {"Reg_flow_threads", 1.0f, 8.0f},
};

// The tuning file is a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxTuningFileSize = size_t{1} << 20;

bool inRange(const char* name, float value) {
  for (const KeyRange& r : kKeyRanges) {
    if (std::strcmp(r.name, name) == 0) return value >= r.min && value <= r.max;
  }
  return true;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text without the white space around it.
std::string trimmed(const char* text) {
  std::string s = text != nullptr ? text : "";
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && isSpace(s[begin])) ++begin;
  while (end > begin && isSpace(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

// The whole text (surrounding white space aside) as a number that is finite also as a float.
// "12,5" or "0.6x" are refused rather than read as their numeric prefix.
bool readNumber(const char* text, float& out) {
  if (text == nullptr) return false;
  while (isSpace(*text)) ++text;
  if (*text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text, &end);
  if (end == text || errno == ERANGE) return false;
  while (isSpace(*end)) ++end;
  if (*end != '\0') return false;
  float f = static_cast<float>(v);
  if (!std::isfinite(f)) return false;
  out = f;
  return true;
}

// A name that stays inside the work directory.
bool isPlainFileName(const char* name) {
  return std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
         std::strcmp(name, "..") != 0;
}

void warnAllDefaults(const TnrTuning& tuning, const char* why) {
  for (const FloatKey& key : kFloatKeys) {
    TNR_LOGW_AT("[%s][%d][%s] %s: %s keeps its default %f\n", why, key.name,
                static_cast<double>(tuning.*key.field));
  }
  TNR_LOGW_AT("[%s][%d][%s] %s: %s keeps its default \"%s\"\n", why, kKernelPathKey,
              tuning.Reg_ocl_kernel_path.c_str());
}

// The key's number into its field; a missing key, a text that is not a number or a value outside
// the key's range keeps the field's value, with a warning.
void readKey(const tinyxml2::XMLElement* root, const FloatKey& key, TnrTuning& tuning) {
  const tinyxml2::XMLElement* e = root->FirstChildElement(key.name);
  float value = 0.0f;
  if (e == nullptr) {
    TNR_LOGW_AT("[%s][%d][%s] %s is missing, keeps its default %f\n", key.name,
                static_cast<double>(tuning.*key.field));
  } else if (!readNumber(e->GetText(), value)) {
    TNR_LOGW_AT("[%s][%d][%s] %s is not a number, keeps its default %f\n", key.name,
                static_cast<double>(tuning.*key.field));
  } else if (!inRange(key.name, value)) {
    TNR_LOGW_AT("[%s][%d][%s] %s %s is outside its range, keeps its default %f\n", key.name,
                trimmed(e->GetText()).c_str(), static_cast<double>(tuning.*key.field));
  } else {
    tuning.*key.field = value;
  }
}

}  // namespace

const TnrTuningKey* tnrAdaptiveKeys(size_t* count) {
  *count = sizeof(kAdaptKeys) / sizeof(kAdaptKeys[0]);
  return kAdaptKeys;
}

int32_t TnrXmlParser::parse(const char* path, TnrTuning& tuning) {
  if (path == nullptr) return 3;
  TNR_LOGI_AT("[%s][%d][%s] config file path: %s", path);

  // Read here rather than by tinyxml2, which would open a FIFO (and wait for a writer) or read
  // a device without end.
  std::vector<uint8_t> bytes;
  switch (nerk::readRegularFile(path, kMaxTuningFileSize, bytes)) {
    case nerk::FileReadStatus::Ok:
      break;
    case nerk::FileReadStatus::NotRegular:
      warnAllDefaults(tuning, "config file is not a regular file");
      return 0;
    case nerk::FileReadStatus::TooLarge:
      warnAllDefaults(tuning, "config file is larger than 1 MiB");
      return 0;
    case nerk::FileReadStatus::CannotOpen:
    case nerk::FileReadStatus::ReadError:
      warnAllDefaults(tuning, "config file cannot be loaded");
      return 0;
  }
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  if (doc.Parse(reinterpret_cast<const char*>(bytes.data()), bytes.size()) !=
      tinyxml2::XML_SUCCESS) {
    warnAllDefaults(tuning, "config file cannot be loaded");
    return 0;
  }
  const tinyxml2::XMLElement* root = doc.FirstChildElement("TNR_CONFIG");
  if (root == nullptr) {
    warnAllDefaults(tuning, "config file has no TNR_CONFIG element");
    return 3;
  }

  for (const FloatKey& key : kFloatKeys) readKey(root, key, tuning);
  // A file that predates the adaptive mode runs the filter as its seven values say.
  if (root->FirstChildElement(kAdaptKey) == nullptr) {
    TNR_LOGI_AT("[%s][%d][%s] %s is missing: the adaptive mode is off", kAdaptKey);
    tuning.Reg_adapt_enable = 0.0f;
  } else {
    for (const FloatKey& key : kAdaptKeys) readKey(root, key, tuning);
  }
  if (root->FirstChildElement(kThreadsKey.name) == nullptr) {
    TNR_LOGI_AT("[%s][%d][%s] %s is missing: the flow runs on one thread", kThreadsKey.name);
    tuning.Reg_flow_threads = 1.0f;
  } else {
    readKey(root, kThreadsKey, tuning);
  }

  const tinyxml2::XMLElement* e = root->FirstChildElement(kKernelPathKey);
  const char* text = e != nullptr ? e->GetText() : nullptr;
  if (text == nullptr) {
    TNR_LOGW_AT("[%s][%d][%s] %s is missing, keeps its default \"%s\"\n", kKernelPathKey,
                tuning.Reg_ocl_kernel_path.c_str());
  } else if (!isPlainFileName(text)) {
    TNR_LOGW_AT(
        "[%s][%d][%s] %s \"%s\" is not a file name inside the work directory; "
        "the program binaries are not cached\n",
        kKernelPathKey, text);
    tuning.Reg_ocl_kernel_path.clear();
  } else {
    tuning.Reg_ocl_kernel_path = text;
  }
  return 0;
}
