// Per-stage cost of one 16-bit frame through the launch layer: the CPU halving and chroma copy,
// and the GPU steps of both final-blend paths with each kernel's time from its profiling event
// and the wall time of the two queue waits. Warm-up launches run first: PoCL compiles each
// kernel for its work-group size at the first launch.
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

// The engine's planes for a width x height 16-bit frame.
struct Planes {
  Planes(int w, int h) {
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
      ok = ok && createDmaImage(i, ctx, gpu().handle, &s) == 0;
    };
    buffer(srcY, w, h, U16);
    buffer(srcUV, w, h / 2, U16);
    buffer(dstY, w, h, U16);
    buffer(dstUV, w, h / 2, U16);
    buffer(dsY, (w / 2 + 15) / 16 * 16, (h / 2 + 15) / 16 * 16, U8);
    buffer(sum, 1, 1, U32);
    image(blend[0], w, h, UNORM16);
    image(blend[1], w, h, UNORM16);
    image(weight, w, h, UNORM16);
    image(flowX, w / 2, h / 2, F32);
    image(flowY, w / 2, h / 2, F32);
    image(thresh, w / 4, h / 4, UNORM16);
    image(threshBox, w / 4, h / 4, UNORM16);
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

// The GPU half of a temporal frame; range(2) selects the final blend: 0 threshold map, 1 cut-off.
void BM_GpuStages16(benchmark::State& state) {
  if (!gpu().mgr->initialized) return state.SkipWithError("no OpenCL driver");
  Planes p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (!p.ok) return state.SkipWithError("planes could not be created");
  const bool cutOff = state.range(2) == 1;
  OpenclContext* ctx = gpu().mgr->getContext("");
  TnrTaskMgr& t = gpu().tasks;
  auto frame = [&](double& wait1, double& wait2) {
    t.warpBlendDiff(p.blend[1], p.srcY, p.flowX, p.flowY, p.blend[0], p.weight, 1, 0.5f);
    t.diffSum(p.weight, p.sum);
    wait1 = finishMs(ctx);
    if (cutOff) {
      t.weightBlend(p.srcY, p.blend[0], p.weight, p.dstY, 1, 20.0f);
    } else {
      t.resizeThresh(p.weight, p.thresh, 10.0f, 5.0f, 40.0f);
      t.box9x9(p.thresh, p.threshBox);
      t.threshBlend(p.srcY, p.blend[0], p.weight, p.threshBox, p.dstY, 1);
    }
    wait2 = finishMs(ctx);
  };
  double w1 = 0, w2 = 0;
  for (int i = 0; i < 3; ++i) frame(w1, w2);  // warm-up: first launches compile

  double sums[6] = {}, waits[2] = {};
  const char* names[6] = {"_kernel_tnr_warpBlendDiff_u16", "_kernel_tnr_diffSum",
                          "_kernel_tnr_resizeSelect",      "_kernel_tnr_box9x9",
                          "_kernel_tnr_threshBlend_u16",   "_kernel_tnr_weightBlend_u16"};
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
}

void frameSizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
}
void gpuSizes(benchmark::internal::Benchmark* b) {
  for (int path : {0, 1}) b->Args({1920, 1080, path})->Args({3840, 2160, path});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_HalveLuma16)->Apply(frameSizes);
BENCHMARK(BM_CopyChroma16)->Apply(frameSizes);
BENCHMARK(BM_GpuStages16)->Apply(gpuSizes);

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
