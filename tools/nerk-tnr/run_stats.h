// Per-frame figures of a run and the summary printed at its end.
#pragma once

#include <cstdio>
#include <string>

#include "library_log.h"

namespace nerktnr {

class RunStats {
 public:
  void add(const FrameTrace& trace, double ms);
  int frames() const { return frames_; }
  double meanMs() const { return frames_ ? totalMs_ / frames_ : 0; }
  // "bypass", "first", "map", "cut-off" or "?" for a frame whose branch the log did not show.
  static const char* branchName(const FrameTrace& trace);
  // Frames, time per frame, branch counts and the difference measure, a few lines.
  void print(FILE* out, double wallSeconds) const;

 private:
  int frames_ = 0;
  double totalMs_ = 0, minMs_ = 0, maxMs_ = 0;
  int first_ = 0, map_ = 0, cutOff_ = 0, bypass_ = 0, unknown_ = 0;
  int diffs_ = 0;
  double diffSum_ = 0, diffMax_ = 0;
};

// Progress on standard error: rewritten in place on a terminal, a line now and then otherwise.
class Progress {
 public:
  Progress();
  void update(int frames, double wallSeconds);
  void done();

 private:
  bool tty_;
  bool shown_ = false;
};

}  // namespace nerktnr
