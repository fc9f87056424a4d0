/*
 * Gathers the figures of a run and prints them as a summary and as progress lines. RunStats keeps
 * only sums, counts and extremes and derives the means when asked, so no per-frame history is
 * stored. IoTimes formats times that its user fills in, and Progress writes to standard error
 * while the summaries go to the stream given.
 */
#include "run_stats.h"

#include <unistd.h>

#include <algorithm>

namespace nerktnr {

void RunStats::add(const TnrFrameReport& t, double ms) {
  // The first frame sets both extremes, because starting from the initial 0 would hold the minimum
  // there. This has to come before frames_ is raised.
  minMs_ = frames_ == 0 ? ms : std::min(minMs_, ms);
  maxMs_ = frames_ == 0 ? ms : std::max(maxMs_, ms);
  ++frames_;
  totalMs_ += ms;
  // The path is tested before the branch, so a bypassed or first frame is not counted by its
  // branch, and each frame raises exactly one counter.
  if (t.path == TnrFramePath::Bypass) {
    ++bypass_;
  } else if (t.path == TnrFramePath::FirstFrame) {
    ++first_;
  } else if (t.branch == TnrFrameBranch::ThreshMap) {
    ++map_;
  } else if (t.branch == TnrFrameBranch::CutOff) {
    ++cutOff_;
  } else {
    ++unknown_;
  }
  if (t.haveDiff) {
    const double v = t.diffValue;
    // Frames without a difference are left out, so its mean divides by diffs_ and not by frames_.
    diffMax_ = diffs_ == 0 ? v : std::max(diffMax_, v);
    ++diffs_;
    diffSum_ += v;
  }
}

const char* RunStats::branchName(const TnrFrameReport& t) {
  // Same order of tests as in add, so the names agree with the counts.
  if (t.path == TnrFramePath::Bypass) return "bypass";
  if (t.path == TnrFramePath::FirstFrame) return "first";
  if (t.branch == TnrFrameBranch::ThreshMap) return "map";
  if (t.branch == TnrFrameBranch::CutOff) return "cut-off";
  return "?";
}

void RunStats::print(FILE* out, double wallSeconds) const {
  const double fps = wallSeconds > 0 ? frames_ / wallSeconds : 0;
  std::fprintf(out, "frames          %d in %.2f s (%.1f fps overall)\n", frames_, wallSeconds, fps);
  if (frames_ == 0) return;
  std::fprintf(out, "time per frame  mean %.2f ms, min %.2f, max %.2f (in nerkTnrProcess)\n",
               meanMs(), minMs_, maxMs_);
  std::fprintf(out, "blend branch    first frame %d, threshold map %d, cut-off %d", first_, map_,
               cutOff_);
  if (bypass_) std::fprintf(out, ", bypassed %d", bypass_);
  if (unknown_) std::fprintf(out, ", no path %d", unknown_);
  std::fprintf(out, "\n");
  if (diffs_) {
    std::fprintf(out, "diffValue       mean %.3f, max %.3f (8-bit scale)\n", diffSum_ / diffs_,
                 diffMax_);
  }
}

void IoTimes::print(FILE* out, int frames) const {
  const double n = frames > 0 ? frames : 1;
  // A loop of 1000 ms with 700 ms in the library over 100 frames prints a mean of 3.00 ms.
  std::fprintf(out,
               "outside library mean %.2f ms per frame in the frame loop (waiting for input %.2f, "
               "for output %.2f); start-up %.2f s (of it starting the library %.2f s); "
               "stopping the library %.2f s (beside the last writes); end %.2f s\n",
               (loopMs - libraryMs) / n, inputWaitMs / n, outputWaitMs / n, startupSeconds,
               libraryStartSeconds, libraryStopSeconds, endSeconds);
  std::fprintf(out,
               "I/O threads     per frame: reading %.2f ms, converting in %.2f, converting out "
               "%.2f, writing %.2f\n",
               readMs / n, storeMs / n, takeMs / n, writeMs / n);
}

Progress::Progress() : tty_(::isatty(STDERR_FILENO) == 1) {}

void Progress::update(int frames, double wallSeconds) {
  const double fps = wallSeconds > 0 ? frames / wallSeconds : 0;
  if (tty_) {
    // The carriage return makes each line overwrite the last; shown_ tells done that a line break
    // is still owed.
    std::fprintf(stderr, "\rframe %d  %.1f fps ", frames, fps);
    shown_ = true;
  } else if (frames % 50 == 0) {
    std::fprintf(stderr, "frame %d  %.1f fps\n", frames, fps);
  }
}

void Progress::done() {
  if (tty_ && shown_) std::fprintf(stderr, "\n");
  shown_ = false;
}

}  // namespace nerktnr
