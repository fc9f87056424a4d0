// calc with the engine's configuration on textured synthetic frames with motion: 960 x 540 (the
// half-resolution luma of a 1920 x 1080 frame) and 1920 x 1080, and at 960 x 540 the same
// settings with finest scale 1; calc with the adaptive mode's configuration (BM_CalcAdaptive, at
// 960 x 540); the global-motion fit over that flow (BM_GlobalMotionFit); and presets 1 to 3 with
// and without their refinement at 1024 x 436 and 960 x 540. Reports the time per call and Mpix/s of
// input.
//
// BM_CalcStage times the stages of calc one at a time over all levels, on the planes a full
// calc leaves behind: 0 pyramid (resizes, bordered target, gradients), 1 tensor (patch sums),
// 2 search (patch inverse search), 3 densify and 4 upsample (level to level and the final
// output). The search starts from the finished calc's level flows and the densification of
// the coarser levels reads the finest level's patch flows, so these two are close to, not
// exactly, their share of calc. Its last argument picks the configuration: 2 the engine's, 1 the
// engine's with finest scale 1, 0 the adaptive mode's.
//
// The frames are synthesised once per size and shared by every benchmark run, outside the
// timed loops.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "dis_densify.h"
#include "dis_flow_resize.h"
#include "dis_global_motion.h"
#include "dis_optical_flow.h"
#include "dis_patch_search.h"
#include "dis_pyramid.h"
#include "dis_stripes.h"
#include "dis_structure_tensor.h"
#include "dru_copy.h"
#include "dru_resize.h"
#include "tnr_flow_settings.h"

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

// One set of frames per size for the whole process.
Frames& framesFor(int w, int h) {
  static std::map<std::pair<int, int>, std::unique_ptr<Frames>> cache;
  auto& slot = cache[{w, h}];
  if (!slot) slot = std::make_unique<Frames>(w, h);
  return *slot;
}

// The engine's settings with the finest scale given (the engine's is 2), or for finestScale 0
// the adaptive mode's settings.
bool configure(druDisOpticalFlow& flow, const Frames& f, int32_t finestScale) {
  tnrEngineFlowSettings(flow, finestScale == 0);
  if (finestScale > 0) flow.finestScale = finestScale;
  return flow.InitBuffers(f.w, f.h, 0) == 0;
}

void setRate(benchmark::State& state, const Frames& f) {
  state.counters["Mpix/s"] = benchmark::Counter(
      static_cast<double>(f.w) * f.h * static_cast<double>(state.iterations()) / 1e6,
      benchmark::Counter::kIsRate);
}

// calc on the frames of args 0 and 1 in the configuration of configure(finestScale), with
// `threads` sharing the stripes (0 or 1: the calling thread alone). The flow is the same for
// every thread count.
void timeCalc(benchmark::State& state, int32_t finestScale, int32_t threads) {
  Frames& f = framesFor(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  druDisOpticalFlow flow;
  dis::WorkerPool pool;
  if (!configure(flow, f, finestScale) || !pool.start(threads)) {
    state.SkipWithError("InitBuffers or the worker pool failed");
    return;
  }
  flow.workers = &pool;
  for (auto _ : state) {
    if (flow.calc(f.i0, f.i1, f.fx, f.fy, 0) != 0) {
      state.SkipWithError("calc failed");
      return;
    }
    benchmark::DoNotOptimize(f.u.data());
  }
  setRate(state, f);
}

// The engine's configuration (args: width, height, finest scale, threads).
void BM_CalcEngineConfiguration(benchmark::State& state) {
  timeCalc(state, static_cast<int32_t>(state.range(2)), static_cast<int32_t>(state.range(3)));
}
BENCHMARK(BM_CalcEngineConfiguration)
    ->ArgNames({"w", "h", "finest", "threads"})
    ->Args({960, 540, 2, 1})
    ->Args({1920, 1080, 2, 1})
    ->Args({960, 540, 1, 1})
    ->ArgsProduct({{960}, {540}, {1, 2}, {2, 4, 8}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinWarmUpTime(0.2);

// The adaptive mode's configuration (tnrEngineFlowSettings with adaptive set; args: width,
// height, threads).
void BM_CalcAdaptive(benchmark::State& state) {
  timeCalc(state, 0, static_cast<int32_t>(state.range(2)));
}
BENCHMARK(BM_CalcAdaptive)
    ->ArgNames({"w", "h", "threads"})
    ->ArgsProduct({{960}, {540}, {1, 2, 4}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinWarmUpTime(0.2);

// The global-motion fit over the adaptive mode's flow of the frames (args: width, height,
// threads sharing the fit; 1: the calling thread alone), read on the engine's grid of 8 pixels.
void BM_GlobalMotionFit(benchmark::State& state) {
  Frames& f = framesFor(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  druDisOpticalFlow flow;
  dis::WorkerPool pool;
  if (!configure(flow, f, 0) || flow.calc(f.i0, f.i1, f.fx, f.fy, 0) != 0 ||
      !pool.start(static_cast<int32_t>(state.range(2)))) {
    state.SkipWithError("calc or the worker pool failed");
    return;
  }
  GlobalMotionFit fit;
  fit.reserve(f.w, f.h, 8);
  for (auto _ : state) {
    const GlobalMotion g = fit.fit(f.fx, f.fy, f.w, f.h, &pool);
    benchmark::DoNotOptimize(g);
  }
  setRate(state, f);
}
BENCHMARK(BM_GlobalMotionFit)
    ->ArgNames({"w", "h", "threads"})
    ->ArgsProduct({{960}, {540}, {1, 2, 4}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinWarmUpTime(0.2);

// calc with presets 1, 2 and 3 (args: preset, refinement on, width, height); with refinement
// off the same preset runs with refinementIterations = 0, so the pair of rows gives the share
// of the variational refinement in the frame time.
void BM_CalcPreset(benchmark::State& state) {
  Frames& f = framesFor(static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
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
  setRate(state, f);
}
BENCHMARK(BM_CalcPreset)
    ->ArgNames({"preset", "refine", "w", "h"})
    ->ArgsProduct({{1, 2, 3}, {0, 1}, {1024}, {436}})
    ->ArgsProduct({{1, 2, 3}, {0, 1}, {960}, {540}})
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(0.2);

enum Stage { kPyramid, kTensor, kSearch, kDensify, kUpsample };

// The stage of calc over every level, as calc runs it.
int32_t runStage(Stage stage, druDisOpticalFlow& flow, const Frames& f) {
  druMemHandle h = flow.memHandle;
  int32_t rc = 0;
  const int32_t fs = flow.finestScale, cs = flow.coarsestScale;
  for (int32_t l = cs; l >= fs; --l) {
    flow.levelWidth = flow.I0s[l].width;
    flow.levelHeight = flow.I0s[l].height;
    flow.patchesX = (flow.levelWidth - flow.patchSize) / flow.patchStride + 1;
    flow.patchesY = (flow.levelHeight - flow.patchSize) / flow.patchStride + 1;
    int32_t* rows[dis::kTensorSums];
    int32_t* sums[dis::kTensorSums];
    for (int32_t q = 0; q < dis::kTensorSums; ++q) {
      rows[q] = reinterpret_cast<int32_t*>(flow.rowSums[q].data[0]);
      sums[q] = reinterpret_cast<int32_t*>(flow.patchSums[q].data[0]);
    }
    auto* sx = reinterpret_cast<float*>(flow.patchFlowX.data[0]);
    auto* sy = reinterpret_cast<float*>(flow.patchFlowY.data[0]);
    switch (stage) {
      case kPyramid: {
        // calc halves with the bilinear resize only where both sides halve exactly.
        const bool twice = l == fs || (flow.I0s[l - 1].width == 2 * flow.I0s[l].width &&
                                       flow.I0s[l - 1].height == 2 * flow.I0s[l].height);
        const int32_t method = twice ? kDruResizeBilinear : kDruResizeArea;
        const druImage& src0 = l == fs ? f.i0 : flow.I0s[l - 1];
        const druImage& src1 = l == fs ? f.i1 : flow.I1s[l - 1];
        rc |= druResize(&src0, &flow.I0s[l], method, h);
        rc |= druResize(&src1, &flow.I1s[l], method, h);
        rc |= druImageCopy(&flow.I1sPadded[l], &flow.I1s[l]);
        dis::fillReplicatedBorder(flow.I1sPaddedFull[l], flow.borderWidth, flow.I1s[l].width,
                                  flow.I1s[l].height);
        dis::sobelGradients(flow.I0s[l], flow.I0xs[l], flow.I0ys[l]);
        break;
      }
      case kTensor: {
        const dis::TensorGeometry g{flow.levelHeight, flow.patchSize, flow.patchStride,
                                    flow.patchesX, flow.patchesY};
        dis::computeStructureTensor(flow.I0xs[l], flow.I0ys[l], g, rows, sums);
        break;
      }
      case kSearch: {
        dis::PatchInverseSearchBody search{};
        search.flow = &flow;
        search.stripes = kDisStripes;
        search.stripeHeight = dis::stripeHeight(flow.patchesY, kDisStripes);
        search.ny = flow.patchesY;
        search.patchFlowX = sx;
        search.patchFlowY = sy;
        search.ux = &flow.Ux[l];
        search.uy = &flow.Uy[l];
        search.i0 = &flow.I0s[l];
        search.tFull = &flow.I1sPaddedFull[l];
        search.i0x = &flow.I0xs[l];
        search.i0y = &flow.I0ys[l];
        for (int32_t q = 0; q < dis::kTensorSums; ++q) search.patchSums[q] = sums[q];
        search.passes = 1;
        search.level = l;
        rc |= dis::runStripes(search, kDisStripes);
        break;
      }
      case kDensify: {
        dis::DensificationBody densify{};
        densify.level = {flow.levelWidth,
                         flow.levelHeight,
                         flow.patchSize,
                         flow.patchStride,
                         flow.patchesX,
                         sx,
                         sy,
                         flow.I0s[l].data[0],
                         flow.I0s[l].stride[0],
                         flow.I1s[l].data[0],
                         flow.I1s[l].stride[0]};
        densify.stripes = kDisStripes;
        densify.stripeHeight = dis::stripeHeight(flow.levelHeight, kDisStripes);
        densify.ux = &flow.Ux[l];
        densify.uy = &flow.Uy[l];
        densify.memHandle = h;
        rc |= dis::runStripes(densify, kDisStripes);
        break;
      }
      case kUpsample: {
        const float m = l > fs ? 2.0f : static_cast<float>(1 << fs);
        const druImage& dx = l > fs ? flow.Ux[l - 1] : f.fx;
        const druImage& dy = l > fs ? flow.Uy[l - 1] : f.fy;
        rc |= dis::resizeFlowPlane(flow.Ux[l], dx, 0, dx.height, m, h);
        rc |= dis::resizeFlowPlane(flow.Uy[l], dy, 0, dy.height, m, h);
        break;
      }
    }
  }
  return rc;
}

void BM_CalcStage(benchmark::State& state) {
  const auto stage = static_cast<Stage>(state.range(0));
  Frames& f = framesFor(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  druDisOpticalFlow flow;
  if (!configure(flow, f, static_cast<int32_t>(state.range(3))) ||
      flow.calc(f.i0, f.i1, f.fx, f.fy, 0) != 0) {
    state.SkipWithError("calc failed");
    return;
  }
  for (auto _ : state) {
    if (runStage(stage, flow, f) != 0) {
      state.SkipWithError("stage failed");
      return;
    }
    benchmark::DoNotOptimize(flow.patchFlowX.data[0]);
  }
  setRate(state, f);
}
BENCHMARK(BM_CalcStage)
    ->ArgNames({"stage", "w", "h", "finest"})
    ->ArgsProduct({{kPyramid, kTensor, kSearch, kDensify, kUpsample}, {960}, {540}, {2, 1, 0}})
    ->Unit(benchmark::kMicrosecond)
    ->MinWarmUpTime(0.1);

}  // namespace

BENCHMARK_MAIN();
