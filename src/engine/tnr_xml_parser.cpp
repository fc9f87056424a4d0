#include "tnr_xml_parser.h"

#include <tinyxml2.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nerk_log.h"

namespace {

struct FloatKey {
  const char* name;
  float TnrTuning::*field;
};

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
};
constexpr const char kKernelPathKey[] = "Reg_ocl_kernel_path";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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

// The key's number into its field; a missing key or a text that is not a number keeps the
// field's value, with a warning.
void readKey(const tinyxml2::XMLElement* root, const FloatKey& key, TnrTuning& tuning) {
  const tinyxml2::XMLElement* e = root->FirstChildElement(key.name);
  float value = 0.0f;
  if (e == nullptr) {
    TNR_LOGW_AT("[%s][%d][%s] %s is missing, keeps its default %f\n", key.name,
                static_cast<double>(tuning.*key.field));
  } else if (!readNumber(e->GetText(), value)) {
    TNR_LOGW_AT("[%s][%d][%s] %s is not a number, keeps its default %f\n", key.name,
                static_cast<double>(tuning.*key.field));
  } else {
    tuning.*key.field = value;
  }
}

}  // namespace

int32_t TnrXmlParser::parse(const char* path, TnrTuning& tuning) {
  if (path == nullptr) return 3;
  TNR_LOGI_AT("[%s][%d][%s] config file path: %s", path);

  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  if (doc.LoadFile(path) != tinyxml2::XML_SUCCESS) {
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
