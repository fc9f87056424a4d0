// Listens to the library's log while the study runs: the lines arrive through the platform
// log sink and are read for the tuning a handle reports, the blend each frame took and
// failures; the library's echo of the same lines on standard output is discarded, and the
// study writes its own output to a descriptor of its own.
#pragma once

#include <cstdio>
#include <string>

#include "tuning_set.h"

namespace tunestudy {

class LibraryLines {
 public:
  LibraryLines() = default;
  ~LibraryLines();
  LibraryLines(const LibraryLines&) = delete;
  LibraryLines& operator=(const LibraryLines&) = delete;

  // Installs the sink and moves standard output aside; false with a reason.
  bool open(std::string& err);
  void close();

  // Where the study writes (the real standard output while open).
  FILE* out() const { return out_ ? out_ : stdout; }

  // Counters since the last reset.
  void reset();
  int errorLines() const { return errors_; }
  const std::string& firstError() const { return firstError_; }
  int cutOffFrames() const { return cutOffFrames_; }
  bool haveReportedTuning() const { return haveTuning_; }
  const TuningSet& reportedTuning() const { return tuning_; }
  // Sum and count of the noise sigma in use the library logged, one per frame (never reset).
  double sigmaSum() const { return sigmaSum_; }
  int sigmaCount() const { return sigmaCount_; }

 private:
  static void sink(int priority, const char* tag, const char* text, void* user);
  void onLine(int priority, const char* text);

  FILE* out_ = nullptr;
  int savedStdout_ = -1;
  int errors_ = 0;
  std::string firstError_;
  int cutOffFrames_ = 0;
  bool haveTuning_ = false;
  TuningSet tuning_;
  double sigmaSum_ = 0;
  int sigmaCount_ = 0;
};

}  // namespace tunestudy
