// Tuning-file reader on arbitrary file contents: the input is written to a scratch file and
// parsed into a record that starts from the built-in defaults.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nerk_log.h"
#include "tnr_tuning.h"
#include "tnr_xml_parser.h"

namespace {

const std::string& scratchPath() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/fuzz-tuning-XXXXXX";
    int fd = ::mkstemp(tmpl);
    if (fd < 0) std::abort();
    ::close(fd);
    return std::string(tmpl);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tnrLogLevel = 0;  // keep the run quiet
  FILE* f = std::fopen(scratchPath().c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  TnrTuning t = tnrDefaultTuning();
  int32_t ret = TnrXmlParser::parse(scratchPath().c_str(), t);
  if (ret != 0 && ret != 3) std::abort();
  const float values[] = {t.Reg_diff_global_thresh_value, t.Reg_diff_pixel_thresh_value,
                          t.Reg_blend_global_ratio_sdr,   t.Reg_blend_global_ratio_hdr,
                          t.Reg_blend_min_cut_off_value,  t.Reg_blend_max_cut_off_value,
                          t.Reg_blend_skip_cut_off_value};
  for (float v : values) {
    if (!std::isfinite(v) || v < 0.0f) std::abort();
  }
  // Ratios are weights.
  if (t.Reg_blend_global_ratio_sdr > 1.0f || t.Reg_blend_global_ratio_hdr > 1.0f) std::abort();
  // The cache name never leaves the work directory.
  const std::string& name = t.Reg_ocl_kernel_path;
  if (name.find('/') != std::string::npos || name == "." || name == "..") std::abort();
  return 0;
}
