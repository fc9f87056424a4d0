// Per-stage cost of one frame through the launch layer: the CPU halving and chroma copy, and the
// GPU steps of both final-blend paths with each kernel's time from its profiling event and the
// wall time of the two queue waits. Warm-up launches run first: PoCL compiles each kernel for its
// work-group size at the first launch.
//
// BM_GpuStages (the specified mode) and BM_AdaptStages (the adaptive mode) arguments: width,
// height, final blend (0 threshold map, 1 cut-off), planes (0 plain buffers: the buffer kernels
// the engine runs on the generic device family; 1 images: the image kernels of Mali and Adreno,
// on this device for comparison), sample bits (16 or 8).
//
//   build/default/bin/bench_pipeline_stages --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "dma_types.h"
#include "gpu_mgr.h"
#include "nerk_share_buffer.h"
#include "opencl_context.h"
#include "tnr_task_mgr.h"

namespace {

struct Gpu {
  Gpu() : mgr(std::make_shared<GpuMgr>("")), tasks(mgr), handle(nerkCreateShareBufAllocHandler()) {
    tasks.setLaunchRecording(true);
  }
  ~Gpu() { nerkReleaseShareBufAllocHandler(&handle); }
  std::shared_ptr<GpuMgr> mgr;
  TnrTaskMgr tasks;
  void* handle;
};

Gpu& gpu() {
  static Gpu* g = new Gpu();  // lives to process end, past the benchmark runner
  return *g;
}

// The engine's planes for a width x height frame of 16-bit (or 8-bit) samples, the GPU planes
// as images or as plain buffers.
struct Planes {
  Planes(int w, int h, bool images = true, int bits = 16) {
    OpenclContext* ctx = gpu().mgr->getContext("");
    const uint64_t flags = dmaMemFlags(ctx->deviceInfo.gpuType);
    auto buffer = [&](DmaBuffer& b, int bw, int bh, DmaDataType t) {
      DmaShapeInfo s;
      s.width = bw, s.height = bh, s.dataType = t, s.memFlags = flags;
      ok = ok && createDmaBuffer(b, ctx, gpu().handle, &s) == 0;
    };
    auto image = [&](DmaImage& i, int iw, int ih, DmaDataType t) {
      DmaShapeInfo s;
      s.width = iw, s.height = ih, s.dataType = t, s.memFlags = flags;
      ok = ok && (images ? createDmaImage(i, ctx, gpu().handle, &s)
                         : createDmaImageAsBuffer(i, ctx, gpu().handle, &s)) == 0;
    };
    const DmaDataType sample = bits == 8 ? U8 : U16, level = bits == 8 ? UNORM8 : UNORM16;
    buffer(srcY, w, h, sample);
    buffer(srcUV, w, h / 2, sample);
    buffer(dstY, w, h, sample);
    buffer(dstUV, w, h / 2, sample);
    buffer(dsY, (w / 2 + 15) / 16 * 16, (h / 2 + 15) / 16 * 16, U8);
    buffer(sum, 1, 1, U32);
    // The engine's sizes: the difference and the map over the frame rounded up to 4 pixels.
    const int wa = (w + 3) & ~3, ha = (h + 3) & ~3;
    image(blend[0], w, h, level);
    image(blend[1], w, h, level);
    image(weight, wa, ha, level);
    image(flowX, wa / 2, ha / 2, F32);
    image(flowY, wa / 2, ha / 2, F32);
    image(thresh, wa / 4, ha / 4, level);
    image(threshBox, wa / 4, ha / 4, level);
  }
  bool ok = true;
  DmaBuffer srcY, srcUV, dstY, dstUV, dsY, sum;
  DmaImage blend[2], weight, flowX, flowY, thresh, threshBox;
};

double eventMs(const cl::Event& e) {
  const cl_ulong start = e.getProfilingInfo<CL_PROFILING_COMMAND_START>();
  const cl_ulong end = e.getProfilingInfo<CL_PROFILING_COMMAND_END>();
  return static_cast<double>(end - start) * 1e-6;
}

double kernelMs(const char* name) {
  const auto& launches = gpu().tasks.launches();
  auto it = launches.find(name);
  return it == launches.end() ? 0.0 : eventMs(it->second.event);
}

double finishMs(OpenclContext* ctx) {
  const auto t0 = std::chrono::steady_clock::now();
  ctx->queue.finish();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_HalveLuma16(benchmark::State& state) {
  Planes p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (!p.ok) return state.SkipWithError("planes could not be created");
  for (auto _ : state) gpu().tasks.yPadDs2(p.srcY, p.dsY, 1);
  state.SetBytesProcessed(state.iterations() * p.srcY.size);
}

void BM_CopyChroma16(benchmark::State& state) {
  Planes p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (!p.ok) return state.SkipWithError("planes could not be created");
  for (auto _ : state) gpu().tasks.copyUv(p.srcUV, p.dstUV, 1);
  state.SetBytesProcessed(state.iterations() * p.srcUV.size);
}

// One kernel of a measured frame: the name its launches are recorded under (the step's image
// kernel name, whichever formulation ran), its counter, and whether the frame runs it.
struct Stage {
  const char* name;
  const char* label;
  bool used;
};

// Runs frame(wait1, wait2) three times as warm-up (the first launches compile), then once per
// iteration: per stage its mean kernel time, their total and the two waits; the label names the
// formulation that ran, from the first stage's launch record.
template <size_t N, typename Frame>
void measureStages(benchmark::State& state, bool images, const Stage (&stages)[N], Frame frame) {
  double w1 = 0, w2 = 0;
  for (int i = 0; i < 3; ++i) frame(w1, w2);
  double sums[N] = {}, waits[2] = {};
  for (auto _ : state) {
    frame(w1, w2);
    waits[0] += w1;
    waits[1] += w2;
    for (size_t k = 0; k < N; ++k) {
      if (stages[k].used) sums[k] += kernelMs(stages[k].name);
    }
  }
  const double n = static_cast<double>(state.iterations());
  double total = 0;
  for (size_t k = 0; k < N; ++k) {
    if (sums[k] > 0) state.counters[stages[k].label] = sums[k] / n;
    total += sums[k] / n;
  }
  state.counters["kernels_ms"] = total;
  state.counters["wait1_ms"] = waits[0] / n;
  state.counters["wait2_ms"] = waits[1] / n;
  const auto& launches = gpu().tasks.launches();
  const auto first = launches.find(stages[0].name);
  state.SetLabel(std::string(images ? "images" : "buffers") + ", " +
                 (first != launches.end() ? first->second.kernel : "?"));
}

// The GPU half of a temporal frame (arguments above).
void BM_GpuStages(benchmark::State& state) {
  if (!gpu().mgr->initialized) return state.SkipWithError("no OpenCL driver");
  const bool images = state.range(3) == 1;
  const int bits = static_cast<int>(state.range(4));
  const int mode = bits == 16 ? 1 : 0;
  Planes p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), images, bits);
  if (!p.ok) return state.SkipWithError("planes could not be created");
  const bool cutOff = state.range(2) == 1;
  OpenclContext* ctx = gpu().mgr->getContext("");
  TnrTaskMgr& t = gpu().tasks;
  auto frame = [&](double& wait1, double& wait2) {
    t.warpBlendDiff(p.blend[1], p.srcY, p.flowX, p.flowY, p.blend[0], p.weight, mode, 0.5f);
    t.diffSum(p.weight, p.sum);
    wait1 = finishMs(ctx);
    if (cutOff) {
      t.weightBlend(p.srcY, p.blend[0], p.weight, p.dstY, mode, 20.0f);
    } else {
      t.resizeThresh(p.weight, p.thresh, 10.0f, 5.0f, 40.0f);
      t.box9x9(p.thresh, p.threshBox);
      t.threshBlend(p.srcY, p.blend[0], p.weight, p.threshBox, p.dstY, mode);
    }
    wait2 = finishMs(ctx);
  };
  const Stage stages[] = {
      {mode == 1 ? "_kernel_tnr_warpBlendDiff_u16" : "_kernel_tnr_warpBlendDiff_u8",
       "warpBlendDiff_ms", true},
      {"_kernel_tnr_diffSum", "diffSum_ms", true},
      {"_kernel_tnr_resizeSelect", "resizeSelect_ms", !cutOff},
      {"_kernel_tnr_box9x9", "box9x9_ms", !cutOff},
      {mode == 1 ? "_kernel_tnr_threshBlend_u16" : "_kernel_tnr_threshBlend_u8", "threshBlend_ms",
       !cutOff},
      {mode == 1 ? "_kernel_tnr_weightBlend_u16" : "_kernel_tnr_weightBlend_u8", "weightBlend_ms",
       cutOff}};
  measureStages(state, images, stages, frame);
}

// Fills a plane (bytes per element from its storage) with f(x, y), f giving the element.
template <typename T, typename F>
void fillPlane(DmaObject& plane, F f) {
  auto* base = static_cast<uint8_t*>(plane.hostPtr);
  if (base == nullptr) return;
  plane.cpuSyncStart();
  for (int y = 0; y < plane.height; ++y) {
    auto* row = reinterpret_cast<T*>(base + static_cast<size_t>(y) * plane.rowPitch);
    for (int x = 0; x < plane.width; ++x) row[x] = f(x, y);
  }
  plane.cpuSyncEnd();
}

// The adaptive mode's planes beyond Planes, filled as a moving noisy scene: a smooth picture
// with noise in both frames, a sub-pixel flow that varies over the frame, frame counts of 4.
struct AdaptPlanes : Planes {
  AdaptPlanes(int w, int h, bool images, int bits) : Planes(w, h, images, bits) {
    OpenclContext* ctx = gpu().mgr->getContext("");
    const uint64_t flags = dmaMemFlags(ctx->deviceInfo.gpuType);
    auto image = [&](DmaImage& i, int iw, int ih, DmaDataType t) {
      DmaShapeInfo s;
      s.width = iw, s.height = ih, s.dataType = t, s.memFlags = flags;
      ok = ok && (images ? createDmaImage(i, ctx, gpu().handle, &s)
                         : createDmaImageAsBuffer(i, ctx, gpu().handle, &s)) == 0;
    };
    const int wa = (w + 3) & ~3, ha = (h + 3) & ~3;
    // The signed difference replaces the specified mode's weight plane.
    weight.release();
    image(weight, wa, ha, SNORM16);
    image(count[0], w, h, UNORM16);
    image(count[1], w, h, UNORM16);
    image(offset, wa / 4, ha / 4, SNORM16);
    image(offsetBox, wa / 4, ha / 4, SNORM16);
    DmaShapeInfo s;
    s.width = 2 * TnrTaskMgr::cellMeanPartials(wa, ha), s.height = 1, s.dataType = F32;
    s.memFlags = flags;
    ok = ok && createDmaBuffer(partials, ctx, gpu().handle, &s) == 0;
    if (!ok) return;
    uint32_t state = 12345;
    auto noise = [&state] {
      state = state * 1664525u + 1013904223u;
      return static_cast<int>(state >> 28) - 8;
    };
    const int maxLevel = bits == 8 ? 255 : 65535, step = bits == 8 ? 1 : 257;
    auto picture = [&](int x, int y) {
      const int v = (x * 7 + y * 3) % (maxLevel / 2) + maxLevel / 4 + noise() * step;
      return std::min(std::max(v, 0), maxLevel);
    };
    if (bits == 8) {
      fillPlane<uint8_t>(srcY, [&](int x, int y) { return static_cast<uint8_t>(picture(x, y)); });
      fillPlane<uint8_t>(blend[0],
                         [&](int x, int y) { return static_cast<uint8_t>(picture(x, y)); });
    } else {
      fillPlane<uint16_t>(srcY, [&](int x, int y) { return static_cast<uint16_t>(picture(x, y)); });
      fillPlane<uint16_t>(blend[0],
                          [&](int x, int y) { return static_cast<uint16_t>(picture(x, y)); });
    }
    fillPlane<float>(flowX, [&](int x, int y) {
      return 0.3f + 0.002f * static_cast<float>(x % 97) - 0.001f * y;
    });
    fillPlane<float>(flowY,
                     [&](int x, int) { return -0.2f + 0.003f * static_cast<float>(x % 61); });
    const uint16_t four = static_cast<uint16_t>(65535.0f * 4.0f / 64.0f + 0.5f);
    fillPlane<uint16_t>(count[0], [&](int, int) { return four; });
    fillPlane<uint16_t>(count[1], [&](int, int) { return four; });
  }
  DmaImage count[2], offset, offsetBox;
  DmaBuffer partials;
};

// The GPU half of an adaptive frame: width, height, final blend (0 threshold map, 1 cut-off),
// planes (0 buffers, 1 images), sample bits.
void BM_AdaptStages(benchmark::State& state) {
  if (!gpu().mgr->initialized) return state.SkipWithError("no OpenCL driver");
  const bool images = state.range(3) == 1;
  const int bits = static_cast<int>(state.range(4));
  const int mode = bits == 16 ? 1 : 0;
  AdaptPlanes p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), images, bits);
  if (!p.ok) return state.SkipWithError("planes could not be created");
  const bool cutOff = state.range(2) == 1;
  OpenclContext* ctx = gpu().mgr->getContext("");
  TnrTaskMgr& t = gpu().tasks;
  // A fitted motion close to the flow's, so that part of the frame takes it.
  const float motion[6] = {0.35f, 0.0f, 0.0f, -0.15f, 0.0f, 0.0f};
  // The shipped multiples of the noise's sigma (about 4.6 levels on the 8-bit scale).
  const float sigma = 4.6f;
  const float threshold = 2.0f * sigma, minCutOff = 0.0f, maxCutOff = 7.0f * sigma;
  auto frame = [&](double& wait1, double& wait2) {
    t.warpDiffAdapt(p.blend[0], p.count[0], p.srcY, p.flowX, p.flowY, p.weight, p.count[1], mode,
                    motion, 1.5f);
    t.cellMean(p.weight, p.offset, p.partials);
    wait1 = finishMs(ctx);
    if (!cutOff) {
      t.boxSelectAdapt(p.weight, p.offset, p.offsetBox, p.thresh, true, threshold, minCutOff,
                       maxCutOff);
      t.boxAdapt(p.thresh, p.threshBox);
    }
    t.blendAdapt(p.srcY, p.weight, p.threshBox, p.thresh, p.offsetBox, p.count[1], p.dstY,
                 p.blend[1], mode, cutOff, 4.0f * sigma, 8.0f, 0.1f);
    wait2 = finishMs(ctx);
  };
  const Stage stages[] = {
      {mode == 1 ? "_kernel_tnr_warpDiffAdapt_u16" : "_kernel_tnr_warpDiffAdapt_u8",
       "warpDiffAdapt_ms", true},
      {"_kernel_tnr_cellMean", "cellMean_ms", true},
      {"_kernel_tnr_boxSelectAdapt", "boxSelectAdapt_ms", !cutOff},
      {"_kernel_tnr_boxAdapt", "boxAdapt_ms", !cutOff},
      {mode == 1 ? "_kernel_tnr_blendAdapt_u16" : "_kernel_tnr_blendAdapt_u8", "blendAdapt_ms",
       true}};
  measureStages(state, images, stages, frame);
}

void frameSizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
}
void gpuSizes(benchmark::internal::Benchmark* b) {
  for (int path : {0, 1}) {
    b->Args({1920, 1080, path, 0, 16})->Args({3840, 2160, path, 0, 16});
    b->Args({1920, 1080, path, 0, 8});
    b->Args({1920, 1080, path, 1, 16});
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_HalveLuma16)->Apply(frameSizes);
BENCHMARK(BM_CopyChroma16)->Apply(frameSizes);
BENCHMARK(BM_GpuStages)->Apply(gpuSizes);
BENCHMARK(BM_AdaptStages)->Apply(gpuSizes);

}  // namespace

int main(int argc, char** argv) {
  // PoCL's worker threads pinned one per core (read when the driver loads); POCL_AFFINITY=0
  // in the environment measures with the driver's defaults.
  setenv("POCL_AFFINITY", "1", 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
