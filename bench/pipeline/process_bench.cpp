// End-to-end cost of nerkTnrProcess through the exported interface on 16-bit share-buffer
// frames of a synthetic textured clip under a camera pan, next to the bypass copy of the same
// frames, with a per-stage breakdown and the heap allocations per frame.
//
// Per frame (averages over the timed frames; warm-up frames run first, because PoCL compiles
// each kernel for its work-group size at its first launch):
//   frame_ms       nerkTnrProcess, wall clock
//   bypass_ms      nerkTnrProcess with bypass = 1 on the same frames; x_bypass = frame / bypass
//   halve_ms, chroma_ms, flow_ms            CPU steps, from the engine's step clock
//   noise_ms, fit_ms, cpu_ms                ... the adaptive mode's noise estimate and global
//                                           motion fit, and all CPU steps together
//   <kernel>_ms    each kernel, CL_PROFILING_COMMAND_START to _END of its event
//   wait1_ms, wait2_ms                      wall time of the two queue finishes
//   map_ms, unmap_ms                        wrapping and releasing the caller's planes
//   outside_ms     frame - (CPU steps + kernels): launches, waits beyond the kernels,
//                  wrappers, logging, checks; outside_pct its share of the frame
//   allocs, alloc_bytes                     heap allocations on the calling thread
//   driver_allocs  allocations on the OpenCL driver's threads
//   log_lines      log lines written per frame
// The range arguments are width, height and the final blend forced by the tuning file:
// 0 threshold map, 1 cut-off, 2 the default tuning (whatever the clip selects), 3 the
// noise-adaptive mode with the built-in values (whatever it selects).
//
//   build/default/bin/bench_pipeline_process --benchmark_counters_tabular=true
//   (add --benchmark_repetitions=3 on a loaded machine and read the fastest repetition)
//
// The headline figures are with PoCL's defaults. Settings worth trying on a shared machine
// (read by PoCL, never by the library): POCL_MAX_PTHREAD_COUNT=<n> limits the driver's worker
// threads, POCL_AFFINITY=1 pins them, POCL_KERNEL_CACHE=0 disables its kernel cache.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <thread>

#include "alloc_counter.h"
#include "pipeline_probe.h"

namespace {

constexpr int kWarmupFrames = 6;

void BM_Process16(benchmark::State& state) {
  nerkprobe::ProbeSettings settings;
  settings.width = static_cast<int>(state.range(0));
  settings.height = static_cast<int>(state.range(1));
  settings.bits = 16;
  settings.blend = static_cast<nerkprobe::BlendChoice>(state.range(2));
  nerkprobe::PipelineProbe probe;
  std::string err;
  if (!probe.open(settings, err)) return state.SkipWithError(err.c_str());

  nerkprobe::StageTotals totals;
  double bypassMs = 0;
  bool ok = true;
  uint64_t allocs = 0, allocBytes = 0, driverAllocs = 0, logLines = 0;
  {
    nerkprobe::QuietLibrary quiet;
    double ms = 0;
    for (int i = 0; i < kWarmupFrames && ok; ++i) ok = probe.run(false, ms, err);
    for (auto _ : state) {
      // The bypass copy of the same source, then the frame itself (which stays temporal:
      // the bypass call leaves the sequence state alone).
      double bms = 0;
      ok = probe.run(true, bms, err) && ok;
      bypassMs += bms;

      const alloc_counter::Counts mine0 = alloc_counter::thisThread();
      const alloc_counter::Counts all0 = alloc_counter::allThreads();
      const uint64_t lines0 = nerkprobe::QuietLibrary::lines();
      ok = probe.run(false, ms, err) && ok;
      state.SetIterationTime(ms * 1e-3);
      const alloc_counter::Counts mine1 = alloc_counter::thisThread();
      const alloc_counter::Counts all1 = alloc_counter::allThreads();
      allocs += mine1.calls - mine0.calls;
      allocBytes += mine1.bytes - mine0.bytes;
      driverAllocs += (all1.calls - all0.calls) - (mine1.calls - mine0.calls);
      logLines += nerkprobe::QuietLibrary::lines() - lines0;
      totals.add(probe.lastStages());
    }
  }
  probe.close();
  if (!ok) return state.SkipWithError(("a frame failed: " + err).c_str());
  if (totals.temporalFrames != static_cast<int>(state.iterations())) {
    return state.SkipWithError("a timed frame was not temporal");
  }

  using T = nerkprobe::StageTimes;
  const double n = static_cast<double>(state.iterations());
  for (int k = 0; k < nerkprobe::kKernelStages; ++k) {
    if (totals.kernelRuns[k] == 0) continue;
    state.counters[std::string(nerkprobe::kKernels[k].label) + "_ms"] = totals.kernelMean(k);
  }
  const double frameMs = totals.mean(&T::frameMs);
  const double outside = totals.outsideMean();
  state.counters["frame_ms"] = frameMs;
  state.counters["bypass_ms"] = bypassMs / n;
  state.counters["x_bypass"] = bypassMs > 0 ? frameMs * n / bypassMs : 0;
  state.counters["halve_ms"] = totals.mean(&T::halveMs);
  state.counters["chroma_ms"] = totals.mean(&T::chromaMs);
  state.counters["flow_ms"] = totals.mean(&T::flowMs);
  state.counters["noise_ms"] = totals.mean(&T::noiseMs);
  state.counters["fit_ms"] = totals.mean(&T::fitMs);
  state.counters["cpu_ms"] = totals.cpuMean();
  state.counters["wait1_ms"] = totals.mean(&T::wait1Ms);
  state.counters["wait2_ms"] = totals.mean(&T::wait2Ms);
  state.counters["map_ms"] = totals.mean(&T::mapMs);
  state.counters["unmap_ms"] = totals.mean(&T::unmapMs);
  state.counters["outside_ms"] = outside;
  state.counters["outside_pct"] = frameMs > 0 ? 100.0 * outside / frameMs : 0;
  state.counters["cutoff_frames_pct"] = 100.0 * totals.cutOffFrames / n;
  state.counters["allocs"] = static_cast<double>(allocs) / n;
  state.counters["alloc_bytes"] = static_cast<double>(allocBytes) / n;
  state.counters["driver_allocs"] = static_cast<double>(driverAllocs) / n;
  state.counters["log_lines"] = static_cast<double>(logLines) / n;
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
  state.SetLabel(nerkprobe::blendName(settings.blend));
}

void processSizes(benchmark::internal::Benchmark* b) {
  for (int blend : {0, 1, 2, 3}) b->Args({1920, 1080, blend});
  for (int blend : {0, 1}) b->Args({3840, 2160, blend});
  b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);
}

BENCHMARK(BM_Process16)->Apply(processSizes);

}  // namespace

BENCHMARK_MAIN();
