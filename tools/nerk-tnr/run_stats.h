// Per-frame figures of a run and the summary printed at its end.
#pragma once

#include <cstdio>
#include <string>

#include "tnr_frame_report.h"

namespace nerktnr {

class RunStats {
 public:
  void add(const TnrFrameReport& report, double ms);
  int frames() const { return frames_; }
  double meanMs() const { return frames_ ? totalMs_ / frames_ : 0; }
  // "bypass", "first", "map", "cut-off", or "?" for a call that took no path.
  static const char* branchName(const TnrFrameReport& report);
  // Frames, time per frame, branch counts and the difference measure, a few lines.
  void print(FILE* out, double wallSeconds) const;

 private:
  int frames_ = 0;
  double totalMs_ = 0, minMs_ = 0, maxMs_ = 0;
  int first_ = 0, map_ = 0, cutOff_ = 0, bypass_ = 0, unknown_ = 0;
  int diffs_ = 0;
  double diffSum_ = 0, diffMax_ = 0;
};

// Where the time of a denoise run went besides nerkTnrProcess, in milliseconds over the run.
struct IoTimes {
  double startupSeconds = 0;       // from the command's start to its frame loop
  double libraryStartSeconds = 0;  // of it creating and initialising the library's handle
  double loopMs = 0;               // the frame loop, wall clock, without stopping the library
  double libraryStopSeconds = 0;   // uninitialising and destroying the handle after the loop
  double endSeconds = 0;           // from the loop's end to the summary (frees, closing files)
  double libraryMs = 0;            // of it in nerkTnrProcess
  double inputWaitMs = 0;          // of it waiting for the reader thread
  double outputWaitMs = 0;         // of it waiting for the writer thread
  // On the reader and writer threads, beside the loop: reading the file, converting into the
  // library's frames, converting back, writing.
  double readMs = 0, storeMs = 0, takeMs = 0, writeMs = 0;

  // Two lines: the loop's time outside the library per frame, and the I/O threads' time.
  void print(FILE* out, int frames) const;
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
