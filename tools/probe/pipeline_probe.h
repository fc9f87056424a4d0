// Per-stage measurement of nerkTnrProcess on synthetic share-buffer frames, shared by the
// pipeline benchmark and `nerk-tnr bench`. Frames go through the exported interface; the stage
// times are read from the engine behind the handle (its step clock and, with launch recording
// on, each kernel's profiling event), so a program using this builds the exported functions in
// over the same core (nerk_tnr_api with nerk_tnr_core), never libnerk_tnr.so beside it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nerk_tnr.h"
#include "share_frame.h"

namespace nerkprobe {

// Which final blend the probe's tuning file forces.
enum class BlendChoice {
  ThresholdMap = 0,    // global threshold out of reach: always the threshold map
  CutOff = 1,          // global threshold 0: the cut-off blend for any frame that differs
  Tuning = 2,          // the default tuning's threshold: whatever the clip selects
  Adaptive = 3,        // the noise-adaptive mode with the built-in values: whatever it selects
  AdaptiveMap = 4,     // ... with its global threshold out of reach: always the threshold map
  AdaptiveCutOff = 5,  // ... with its global threshold 0: always the cut-off blend
};
// True for the choices that run the noise-adaptive mode.
bool adaptiveBlend(BlendChoice blend);
const char* blendName(BlendChoice blend);

// The kernels of a temporal frame, in launch order, and the final blend each belongs to.
enum class KernelPath { Both, ThresholdMap, CutOff };
struct KernelStage {
  const char* kernel8;   // kernel name for 8-bit frames
  const char* kernel16;  // ... and for 16-bit frames
  const char* label;     // short name without the sample width
  KernelPath path;
};
constexpr int kKernelStages = 15;
extern const std::array<KernelStage, kKernelStages> kKernels;

// Stage times of one frame in milliseconds.
struct StageTimes {
  bool temporal = false;
  bool cutOff = false;
  // The frame guessed the cut-off blend (one launch with the warp), and the guess missed.
  bool cutGuessed = false, guessMissed = false;
  double frameMs = 0;  // the whole nerkTnrProcess call, wall clock
  double mapMs = 0, halveMs = 0, chromaMs = 0, flowMs = 0, wait1Ms = 0, wait2Ms = 0, unmapMs = 0;
  double noiseMs = 0, fitMs = 0;  // adaptive mode: noise estimate, global motion fit
  std::array<double, kKernelStages> kernelMs{};
  std::array<bool, kKernelStages> kernelRan{};
  // From the kernels' profiling times, when the driver stamps them on the host's monotonic raw
  // clock (PoCL does; timeline false otherwise, and both stay 0): the kernel time that ran while
  // a CPU step ran (counted in both, so added back to the time outside), and the time the device
  // sat idle with a kernel enqueued (from its enqueue or the previous kernel's end, whichever is
  // later, to its start): launch latency, part of the time outside.
  bool timeline = false;
  double overlapMs = 0, launchGapMs = 0;
};

// Sums of StageTimes over frames; the means divide by every frame added.
struct StageTotals {
  void add(const StageTimes& t);

  int frames = 0;
  int temporalFrames = 0;
  int cutOffFrames = 0;
  int guessedFrames = 0, missedFrames = 0;
  int timelineFrames = 0;  // frames whose kernels' times are on the host's clock
  StageTimes sum;
  std::array<int, kKernelStages> kernelRuns{};

  double mean(double StageTimes::*field) const { return frames ? sum.*field / frames : 0; }
  double kernelMean(int k) const { return frames ? sum.kernelMs[k] / frames : 0; }
  double cpuMean() const;      // halve + chroma + flow + noise + fit
  double kernelSum() const;    // all kernels
  double outsideMean() const;  // frame - (CPU steps + kernels - their overlap)
};

struct ProbeSettings {
  int width = 1920;
  int height = 1080;
  int bits = 16;  // 8 or 16
  BlendChoice blend = BlendChoice::Tuning;
  int clipFrames = 8;   // distinct source frames, played forwards then backwards
  int flowThreads = 0;  // Reg_flow_threads of the tuning file; 0 leaves the key out (one thread)
};

// While alive: the library's log lines are counted instead of delivered, and its echo on
// standard output goes to /dev/null. One at a time per process.
class QuietLibrary {
 public:
  QuietLibrary();
  ~QuietLibrary();
  QuietLibrary(const QuietLibrary&) = delete;
  QuietLibrary& operator=(const QuietLibrary&) = delete;

  // Lines written while any QuietLibrary was alive, since the process started.
  static uint64_t lines();

 private:
  int saved_ = -1;
};

// One handle on a synthetic textured clip under a camera pan, with launch recording on.
class PipelineProbe {
 public:
  PipelineProbe();
  ~PipelineProbe();
  PipelineProbe(const PipelineProbe&) = delete;
  PipelineProbe& operator=(const PipelineProbe&) = delete;

  // Writes the tuning file into a fresh work directory, makes the frames, creates and
  // initialises the handle. false with a one-line reason.
  bool open(const ProbeSettings& settings, std::string& err);
  // Processes the next source frame. A bypass call copies the frame that the next call will
  // process and leaves the frame index where it is, so the sequence stays temporal.
  // false with a reason on a non-zero status.
  bool run(bool bypass, double& ms, std::string& err);
  // The stage times of the last call that was not a bypass.
  StageTimes lastStages() const;
  // "name (vendor, version)" of the device the handle runs on; empty before open.
  std::string device() const;
  TnrHandle* handle() const { return handle_; }
  // Uninitialises and destroys the handle, removes the work directory; also on destruction.
  void close();

 private:
  const TnrImage* source(int n) const;

  ProbeSettings settings_;
  std::string dir_, config_;
  nerktool::ShareAllocator alloc_;
  std::vector<std::unique_ptr<nerktool::ShareFrame>> src_;
  std::unique_ptr<nerktool::ShareFrame> dst_;
  TnrHandle* handle_ = nullptr;
  int frameIndex_ = 0;
  double lastMs_ = 0;
  int64_t lastStartRawNs_ = 0, lastEndRawNs_ = 0;  // the last call's ends, monotonic raw clock
  int64_t rawMinusSteadyNs_ = 0;                   // that clock minus the steady clock
};

}  // namespace nerkprobe
