// calc with the engine's configuration on textured synthetic frames with motion: 960 x 540 (the
// half-resolution luma of a 1920 x 1080 frame) and 1920 x 1080; and presets 1 to 3 with and
// without their refinement at 1024 x 436 and 960 x 540. Reports the time per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dis_optical_flow.h"

namespace {

double texture(double x, double y) {
  return 128.0 + 40.0 * std::sin(0.11 * x + 0.07 * y) + 30.0 * std::sin(0.05 * x - 0.13 * y + 1.0) +
         25.0 * std::sin(0.17 * x + 0.23 * y + 2.0) + 20.0 * std::cos(0.29 * x - 0.19 * y);
}

struct Frames {
  int w, h;
  std::vector<uint8_t> p0, p1;
  std::vector<float> u, v;
  druImage i0{}, i1{}, fx{}, fy{};
  Frames(int width, int height)
      : w(width),
        h(height),
        p0(static_cast<size_t>(w) * (h + 8) + 256),
        p1(p0.size()),
        u(static_cast<size_t>(w) * h),
        v(u.size()) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        p0[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::lround(texture(x, y)));
        // Moved by (2.5, -1.25) with a slight rotation.
        const double sx = x - 2.5 + 0.002 * y, sy = y + 1.25 - 0.002 * x;
        p1[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::lround(texture(sx, sy)));
      }
    }
    i0 = {kDruFormatU8, w, h, {p0.data()}, {w}};
    i1 = {kDruFormatU8, w, h, {p1.data()}, {w}};
    fx = {kDruFormatF32, w, h, {reinterpret_cast<uint8_t*>(u.data())}, {4 * w}};
    fy = {kDruFormatF32, w, h, {reinterpret_cast<uint8_t*>(v.data())}, {4 * w}};
  }
};

void BM_CalcEngineConfiguration(benchmark::State& state) {
  Frames f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  druDisOpticalFlow flow;
  flow.setPreset(0);
  flow.finestScale = 2;
  flow.patchSize = 8;
  flow.patchStride = 4;
  flow.gradientDescentIterations = 12;
  flow.refinementIterations = 0;
  flow.useMeanNormalization = true;
  flow.useSpatialPropagation = false;
  if (flow.InitBuffers(f.w, f.h, 0) != 0) {
    state.SkipWithError("InitBuffers failed");
    return;
  }
  for (auto _ : state) {
    if (flow.calc(f.i0, f.i1, f.fx, f.fy, 0) != 0) {
      state.SkipWithError("calc failed");
      return;
    }
    benchmark::DoNotOptimize(f.u.data());
  }
  state.counters["Mpix/s"] = benchmark::Counter(
      static_cast<double>(f.w) * f.h * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CalcEngineConfiguration)
    ->Args({960, 540})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMicrosecond)
    ->MinWarmUpTime(0.2);

// calc with presets 1, 2 and 3 (args: preset, refinement on, width, height); with refinement
// off the same preset runs with refinementIterations = 0, so the pair of rows gives the share
// of the variational refinement in the frame time.
void BM_CalcPreset(benchmark::State& state) {
  Frames f(static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
  druDisOpticalFlow flow;
  flow.setPreset(static_cast<int32_t>(state.range(0)));
  if (state.range(1) == 0) flow.refinementIterations = 0;
  if (flow.InitBuffers(f.w, f.h, 0) != 0) {
    state.SkipWithError("InitBuffers failed");
    return;
  }
  for (auto _ : state) {
    if (flow.calc(f.i0, f.i1, f.fx, f.fy, 0) != 0) {
      state.SkipWithError("calc failed");
      return;
    }
    benchmark::DoNotOptimize(f.u.data());
  }
  state.counters["Mpix/s"] = benchmark::Counter(
      static_cast<double>(f.w) * f.h * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CalcPreset)
    ->ArgNames({"preset", "refine", "w", "h"})
    ->ArgsProduct({{1, 2, 3}, {0, 1}, {1024}, {436}})
    ->ArgsProduct({{1, 2, 3}, {0, 1}, {960}, {540}})
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(0.2);

}  // namespace

BENCHMARK_MAIN();
