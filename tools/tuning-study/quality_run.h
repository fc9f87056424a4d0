// Runs the library over the harness's rendered shots, at every noise level and sample depth,
// with one tuning file, and scores the output against the clean frames: the whole frame, the
// moving object and its trail, and the frames after a cut.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "camera_noise.h"
#include "camera_scenarios.h"
#include "library_lines.h"
#include "study_frames.h"
#include "tuning_set.h"

namespace tunestudy {

struct HarnessLevel {
  std::string name;
  double sigma8 = 0;  // at mid grey, 8-bit scale
};
// low, mid and high: 0.6, 2 and 3.5.
const std::vector<HarnessLevel>& harnessLevels();

// PSNR of the noisy input and of the output over one region (pooled over its frames).
struct RegionScore {
  bool present = false;
  double noisy = 0, denoised = 0;
  double gain() const { return denoised - noisy; }
};

struct QualityResult {
  Shot shot = Shot::Static;
  std::string level;
  double sigma8 = 0;
  int depth = 16;
  double noisy = 0, denoised = 0;  // mean luma PSNR over frames 1 on (frame 0 starts the run)
  RegionScore object, trail, afterCut;
  // Luma noise on the 8-bit scale: the rms of noisy - clean over the clip, and the mean sigma
  // the library used (NaN when it logged none, as in the specified mode).
  double trueSigma = 0, librarySigma = 0;
  double gain() const { return denoised - noisy; }
};

struct QualitySetup {
  std::vector<HarnessLevel> levels;
  std::vector<int> depths;  // 16 and/or 8
  uint64_t seed = 1;
  int threads = 6;
  bool callerSigma = false;  // pass each frame's true rms noise as the caller's sigma
};

class QualityRunner {
 public:
  // workDir holds the kernel cache every handle shares.
  QualityRunner(const std::vector<RenderedShot>& shots, QualitySetup setup, std::string workDir,
                LibraryLines& lines)
      : shots_(shots), setup_(std::move(setup)), workDir_(std::move(workDir)), lines_(lines) {}

  // Runs every shot at every level and depth through one handle made from tuningPath (empty:
  // the library's built-in tuning). progress (may be null) gets a line per clip.
  bool run(const std::string& tuningPath, std::vector<QualityResult>& results, FILE* progress,
           std::string& err);
  // The blend values the last run's handle ran with (none when it did not start).
  bool haveReportedTuning() const { return haveReported_; }
  const TuningSet& reportedTuning() const { return reported_; }

 private:
  bool runClip(TnrHandle* handle, const RenderedShot& shot, const HarnessLevel& level, int depth,
               int32_t firstIndex, QualityResult& r, std::string& err);

  const std::vector<RenderedShot>& shots_;
  QualitySetup setup_;
  std::string workDir_;
  LibraryLines& lines_;
  bool haveReported_ = false;
  TuningSet reported_;
  StudyFrames frames_;
  nerktool::SemiPlanarFrame clean_, noisy_, out_;
};

}  // namespace tunestudy
