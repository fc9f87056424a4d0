// Runs one tuning through a library handle over the study's sequences and scores the result
// against the clean frames.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "library_lines.h"
#include "scenarios.h"
#include "share_frame.h"
#include "study_frames.h"
#include "tuning_set.h"

namespace tunestudy {

// Tolerances of the checks, in dB of the region's error against the noisy input's (0: the
// output is exactly as far from the clean picture as the input was).
constexpr double kTrailTolerance = 0.5;
constexpr double kCutTolerance = 0.5;

struct RunResult {
  const StudyClip* clip = nullptr;
  double noisyPsnr = 0;  // mean over the scored frames
  double outPsnr = 0;
  double gain = 0;        // outPsnr - noisyPsnr
  double motionGain = 0;  // moving object: error of the motion region, noisy over output, dB
  double cutGain = 0;     // scene cut: the same over the frames right after the cut
  bool hasMotion = false, hasCut = false;
  int cutOffFrames = 0;  // frames that took the cut-off blend
};

struct Evaluation {
  std::vector<RunResult> runs;
};

// Mean gain over the runs of one depth; NaN when there are none.
double meanGain(const Evaluation& e, int depth);
// Amount by which the runs of the given depths (0: all) miss the checks, in dB; 0 = passes.
double violation(const Evaluation& e, int depth = 0);
// The worst motion-region and after-cut figures (+infinity when no run has them).
double worstMotionGain(const Evaluation& e);
double worstCutGain(const Evaluation& e);

class Evaluator {
 public:
  // workDir holds the candidate tuning files and the program-binary cache that every handle
  // shares, so the kernels are compiled once.
  Evaluator(const std::vector<StudyClip>& clips, int width, int height, std::string workDir,
            LibraryLines& lines)
      : clips_(clips),
        width_(width),
        height_(height),
        workDir_(std::move(workDir)),
        lines_(lines) {}

  // Scores set (null: the library's built-in tuning, no file given) on the clips of the given
  // depth (0: every clip). reported receives the values the handle said it runs with.
  bool evaluate(const TuningSet* set, int depth, Evaluation& result, TuningSet& reported,
                std::string& err);

 private:
  bool runClip(TnrHandle* handle, const StudyClip& clip, int32_t firstIndex, RunResult& r,
               std::string& err);

  const std::vector<StudyClip>& clips_;
  int width_, height_;
  std::string workDir_;
  LibraryLines& lines_;
  int fileCount_ = 0;
  StudyFrames frames_;
  nerktool::SemiPlanarFrame out_;
};

}  // namespace tunestudy
