// Wall-clock times of the steps of the engine's last frame, kept for benchmarks and tools
// (not part of the exported interface). Filling them costs a few clock readings per frame
// and allocates nothing.
#pragma once

#include <chrono>

struct TnrFrameTimes {
  using Clock = std::chrono::steady_clock;

  // Milliseconds from t0 to now.
  static double since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }

  bool temporal = false;  // the frame took the temporal path
  bool cutOff = false;    // ... and the cut-off blend (else the threshold map)
  double mapMs = 0;       // wrapping the caller's planes
  double halveMs = 0;     // luma halving
  double chromaMs = 0;    // chroma copy
  double flowMs = 0;      // flow estimation
  double noiseMs = 0;     // noise estimate (adaptive mode)
  double fitMs = 0;       // global motion fit (adaptive mode)
  double wait1Ms = 0;     // queue finish before the global sum is read
  double wait2Ms = 0;     // final queue finish
  double unmapMs = 0;     // releasing the wrappers
};
