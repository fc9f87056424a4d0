/*
 * Writes one CSV row per frame from the engine's report: open sends the header, add appends a row
 * and close gives the final verdict on the writes. They share file_, and while it is null add and
 * close succeed without doing anything, so a caller without a stats file can use the same calls.
 */
#include "frame_stats.h"

#include <cerrno>
#include <cstring>

#include "stream_io.h"

namespace nerktnr {

FrameStatsCsv::~FrameStatsCsv() {
  if (file_) std::fclose(file_);
}

bool FrameStatsCsv::open(const std::string& path, std::string& err) {
  file_ = nerktool::openOutput(path);
  if (!file_) {
    err = "cannot write the stats file " + path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  std::fprintf(file_, "frame,path,global_diff_sum,diff_value,branch,ms,sigma\n");
  return true;
}

bool FrameStatsCsv::add(int frame, const TnrFrameReport& t, double ms, std::string& err) {
  if (!file_) return true;
  const char* path = t.path == TnrFramePath::Bypass       ? "bypass"
                     : t.path == TnrFramePath::FirstFrame ? "first"
                     : t.temporal()                       ? "temporal"
                                                          : "";
  const char* branch = !t.temporal()                           ? ""
                       : t.branch == TnrFrameBranch::ThreshMap ? "thresh_map"
                       : t.branch == TnrFrameBranch::CutOff    ? "cut_off"
                                                               : "";
  std::fprintf(file_, "%d,%s,", frame, path);
  if (t.haveDiff) {
    std::fprintf(file_, "%u,%.6f", t.globalDiffSum, static_cast<double>(t.diffValue));
  } else {
    // Together with the commas around it this leaves both difference columns empty, so a row keeps
    // its seven fields. Frame 7, bypassed in 1.5 ms with no difference, reads
    // "7,bypass,,,,1.500,".
    std::fprintf(file_, ",");
  }
  std::fprintf(file_, ",%s,%.3f,", branch, ms);
  if (t.adaptive) std::fprintf(file_, "%.4f", static_cast<double>(t.sigma));
  std::fputc('\n', file_);
  // ferror stays set once a write has failed, so a lost header is reported here too.
  if (std::fflush(file_) != 0 || std::ferror(file_)) {
    err = "cannot write the stats file " + path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool FrameStatsCsv::close(std::string& err) {
  if (!file_) return true;
  const bool ok = std::ferror(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  // Cleared even on failure, so neither a second close nor the destructor touches the stream
  // again.
  file_ = nullptr;
  if (!ok || !closed) {
    err = "cannot write the stats file " + path_;
    return false;
  }
  return true;
}

}  // namespace nerktnr
