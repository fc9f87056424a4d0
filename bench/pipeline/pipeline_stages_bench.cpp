// Per-stage cost of one frame through the launch layer: the CPU halving and chroma copy, and the
// GPU steps of both final-blend paths with each kernel's time from its profiling event and the
// wall time of the two queue waits. Warm-up launches run first: PoCL compiles each kernel for its
// work-group size at the first launch.
//
// BM_GpuStages arguments: width, height, final blend (0 threshold map, 1 cut-off), planes
// (0 plain buffers: the buffer kernels the engine runs on the generic device family; 1 images:
// the image kernels of Mali and Adreno, on this device for comparison), sample bits (16 or 8).
//
//   build/default/bin/bench_pipeline_stages --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <chrono>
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
  double w1 = 0, w2 = 0;
  for (int i = 0; i < 3; ++i) frame(w1, w2);  // warm-up: first launches compile

  double sums[6] = {}, waits[2] = {};
  // Launches are recorded under the step's image kernel name, whichever formulation ran.
  const char* names[6] = {
      mode == 1 ? "_kernel_tnr_warpBlendDiff_u16" : "_kernel_tnr_warpBlendDiff_u8",
      "_kernel_tnr_diffSum",
      "_kernel_tnr_resizeSelect",
      "_kernel_tnr_box9x9",
      mode == 1 ? "_kernel_tnr_threshBlend_u16" : "_kernel_tnr_threshBlend_u8",
      mode == 1 ? "_kernel_tnr_weightBlend_u16" : "_kernel_tnr_weightBlend_u8"};
  const char* labels[6] = {"warpBlendDiff_ms", "diffSum_ms",     "resizeSelect_ms",
                           "box9x9_ms",        "threshBlend_ms", "weightBlend_ms"};
  for (auto _ : state) {
    frame(w1, w2);
    waits[0] += w1;
    waits[1] += w2;
    for (int k = 0; k < 6; ++k) {
      const bool used = k < 2 || (cutOff ? k == 5 : (k >= 2 && k <= 4));
      if (used) sums[k] += kernelMs(names[k]);
    }
  }
  const double n = static_cast<double>(state.iterations());
  for (int k = 0; k < 6; ++k) {
    if (sums[k] > 0) state.counters[labels[k]] = sums[k] / n;
  }
  state.counters["wait1_ms"] = waits[0] / n;
  state.counters["wait2_ms"] = waits[1] / n;
  // The formulation that ran, from the launch record of the first step.
  const auto& launches = t.launches();
  const auto first = launches.find(names[0]);
  state.SetLabel(std::string(images ? "images" : "buffers") + ", " +
                 (first != launches.end() ? first->second.kernel : "?"));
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
