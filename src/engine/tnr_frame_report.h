// What the engine did on the last frame of a handle: the path the frame took, the blend branch,
// the global difference, the code and the time of each step and, in the adaptive mode, the
// sigma and the fitted global motion. Kept for tools, benchmarks and tests; not part of the
// exported interface. The engine fills it in place on every process and bypass call: a few
// stores and clock readings, no allocation.
#pragma once

#include <chrono>
#include <cstdint>

// The path of a process or bypass call.
enum class TnrFramePath : int32_t {
  None,        // the call stopped before a path was taken (its checks or the mapping failed)
  Bypass,      // copied without filtering, as the caller asked
  FirstFrame,  // copied through: a new sequence starts here
  Temporal,    // filtered with the warped previous result
  GpuFailed,   // temporal, but its GPU work failed: the luma is the source's, the next restarts
};

// The blend of a temporal frame (GpuFailed included: the one it attempted).
enum class TnrFrameBranch : int32_t { None, ThreshMap, CutOff };

// Wall-clock times of the steps, in milliseconds (0 for a step the frame did not run).
struct TnrFrameTimes {
  using Clock = std::chrono::steady_clock;

  // Milliseconds from t0 to now.
  static double since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }

  double mapMs = 0;     // wrapping the caller's planes
  double halveMs = 0;   // luma halving
  double chromaMs = 0;  // chroma copy
  double flowMs = 0;    // flow estimation
  double noiseMs = 0;   // noise estimate (adaptive mode)
  double fitMs = 0;     // global motion fit (adaptive mode)
  double wait1Ms = 0;   // queue finish before the global sum is read (none: the device picks)
  double wait2Ms = 0;   // final queue finish
  double unmapMs = 0;   // releasing the wrappers
  // Start of the chroma copy (unset when the frame made none): the adaptive mode copies while
  // the GPU works, so tools that add up the steps can take the overlap out.
  Clock::time_point chromaAt{};
};

// The status code of each step of the frame (0 also for a step the frame did not run).
struct TnrFrameCodes {
  int32_t map = 0;             // wrapping the source and destination planes
  int32_t firstFrame = 0;      // the copy of a first frame
  int32_t motionEstimate = 0;  // halving, flow, warp and difference; its queue finish
  int32_t blendingWeight = 0;  // the cut-off blend
  int32_t threshMap = 0;       // the threshold map and its smoothing
  int32_t blendingThresh = 0;  // the threshold-map blend (where one launch makes the map and
                               // blends, its code in both)
  int32_t finish = 0;          // the final queue finish
  int32_t gpu = 0;             // the first failing GPU call of the frame (0: none)
};

struct TnrFrameReport {
  TnrFramePath path = TnrFramePath::None;
  TnrFrameBranch branch = TnrFrameBranch::None;
  // Temporal paths: the global difference that chose the branch, as the log line gives it
  // ("globalDiffSum %u diffValue %f"); the branch is the cut-off one when diffValue is above
  // globalThresh. In the adaptive mode diffValue is the spread of the differences and the sum
  // that value over the pixels.
  bool haveDiff = false;
  uint32_t globalDiffSum = 0;
  float diffValue = 0;
  float globalThresh = 0;
  TnrFrameTimes times;
  TnrFrameCodes codes;
  // Adaptive mode (adaptive false and the rest zero otherwise, and for a bypassed frame): the
  // noise sigma the frame used (8-bit scale), and on a temporal frame the global motion fitted
  // in pixels of the halved luma with (x, y) the pixel index there:
  // u = a0 + a1 x + a2 y, v = a3 + a4 x + a5 y. motionFitted is false when too few points
  // carried weight: the warp then used the local vectors alone.
  bool adaptive = false;
  float sigma = 0;
  float motion[6] = {0, 0, 0, 0, 0, 0};
  bool motionFitted = false;

  bool temporal() const {
    return path == TnrFramePath::Temporal || path == TnrFramePath::GpuFailed;
  }
};
