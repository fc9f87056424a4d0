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
//   launches       kernel launches per frame
//   wait1_ms, wait2_ms                      wall time of the two queue finishes
//   map_ms, unmap_ms                        wrapping and releasing the caller's planes
//   outside_ms     frame - (CPU steps + kernels) + the kernel time that overlapped a CPU step
//                  (the adaptive mode's chroma copy runs while the GPU warps): launch
//                  latency, the host's return from its waits, enqueues, wrappers, logging,
//                  checks; outside_pct its share of the frame
//   overlap_ms     that overlap (from the profiling times on the host's clock)
//   launch_gap_ms  the part of outside_ms in which the device sat idle with a kernel enqueued
//                  (from the enqueue or the previous kernel's end to the kernel's start)
//   allocs, alloc_bytes                     heap allocations on the calling thread
//   own_allocs, own_alloc_bytes             allocations made by the library's own code, on any
//                                           thread (attributed by call stack, alloc_counter.h)
//   driver_allocs  all other allocations in the frame, on any thread: the OpenCL driver's
//                  (for the buffers and enqueues the library asks of it) and its threads'
//   log_lines      log lines written per frame
// The range arguments are width, height, the final blend forced by the tuning file (0 threshold
// map, 1 cut-off, 2 the default tuning (whatever the clip selects), 3 the noise-adaptive mode
// with the built-in values (whatever it selects), 4 and 5 the adaptive mode forced to its
// threshold map and to its cut-off blend) and the file's Reg_flow_threads (0: the key left out,
// the flow on the calling thread).
//
//   build/default/bin/bench_pipeline_process --benchmark_counters_tabular=true
//   (add --benchmark_repetitions=3 on a loaded machine and read the fastest repetition)
//
// The benchmark pins PoCL's worker threads (POCL_AFFINITY=1) unless the environment sets
// POCL_AFFINITY; POCL_AFFINITY=0 measures with PoCL's defaults. Other settings worth trying on
// a shared machine (read by PoCL, never by the library): POCL_MAX_PTHREAD_COUNT=<n> limits the
// driver's worker threads, POCL_KERNEL_CACHE=0 disables its kernel cache.
//
// When the library's own code allocated in a timed frame, the call sites are printed on
// standard error after the run (object, offset for addr2line, symbol).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "alloc_counter.h"
#include "pipeline_probe.h"
#include "tnr_tuning.h"

namespace {

constexpr int kWarmupFrames = 6;

// Prints the distinct call stacks of the own allocations in `sites` on standard error.
void printOwnSites(const std::string& label, const alloc_counter::Site* sites, size_t n) {
  std::set<std::string> distinct;
  for (size_t i = 0; i < n; ++i) {
    char text[2048];
    alloc_counter::describeSite(sites[i], text, sizeof text);
    distinct.insert(text);
  }
  std::fprintf(stderr, "%s: the library allocated in a timed frame, at:\n", label.c_str());
  for (const std::string& text : distinct) std::fprintf(stderr, "%s\n", text.c_str());
}

void BM_Process16(benchmark::State& state) {
  nerkprobe::ProbeSettings settings;
  settings.width = static_cast<int>(state.range(0));
  settings.height = static_cast<int>(state.range(1));
  settings.bits = 16;
  settings.blend = static_cast<nerkprobe::BlendChoice>(state.range(2));
  settings.flowThreads = static_cast<int>(state.range(3));
  nerkprobe::PipelineProbe probe;
  std::string err;
  if (!probe.open(settings, err)) return state.SkipWithError(err.c_str());

  nerkprobe::StageTotals totals;
  double bypassMs = 0;
  bool ok = true;
  uint64_t allocs = 0, allocBytes = 0, ownAllocs = 0, ownBytes = 0, driverAllocs = 0;
  uint64_t logLines = 0;
  {
    nerkprobe::QuietLibrary quiet;
    double ms = 0;
    for (int i = 0; i < kWarmupFrames && ok; ++i) ok = probe.run(false, ms, err);
    // The library is linked into this program: its code is the program's.
    alloc_counter::attributeTo(nullptr);
    for (auto _ : state) {
      // The bypass copy of the same source, then the frame itself (which stays temporal:
      // the bypass call leaves the sequence state alone).
      double bms = 0;
      ok = probe.run(true, bms, err) && ok;
      bypassMs += bms;

      const alloc_counter::Counts mine0 = alloc_counter::thisThread();
      const alloc_counter::Counts own0 = alloc_counter::own();
      const alloc_counter::Counts other0 = alloc_counter::other();
      const uint64_t lines0 = nerkprobe::QuietLibrary::lines();
      ok = probe.run(false, ms, err) && ok;
      state.SetIterationTime(ms * 1e-3);
      const alloc_counter::Counts mine1 = alloc_counter::thisThread();
      const alloc_counter::Counts own1 = alloc_counter::own();
      const alloc_counter::Counts other1 = alloc_counter::other();
      allocs += mine1.calls - mine0.calls;
      allocBytes += mine1.bytes - mine0.bytes;
      ownAllocs += own1.calls - own0.calls;
      ownBytes += own1.bytes - own0.bytes;
      driverAllocs += other1.calls - other0.calls;
      logLines += nerkprobe::QuietLibrary::lines() - lines0;
      totals.add(probe.lastStages());
    }
  }
  // Taken before anything else allocates.
  static alloc_counter::Site sites[256];
  const size_t siteCount = ownAllocs > 0 ? alloc_counter::ownSites(sites, 256) : 0;
  probe.close();
  if (!ok) return state.SkipWithError(("a frame failed: " + err).c_str());
  if (totals.temporalFrames != static_cast<int>(state.iterations())) {
    return state.SkipWithError("a timed frame was not temporal");
  }

  using T = nerkprobe::StageTimes;
  const double n = static_cast<double>(state.iterations());
  int runs = 0;
  for (int k = 0; k < nerkprobe::kKernelStages; ++k) {
    runs += totals.kernelRuns[k];
    if (totals.kernelRuns[k] == 0) continue;
    state.counters[std::string(nerkprobe::kKernels[k].label) + "_ms"] = totals.kernelMean(k);
  }
  state.counters["launches"] = static_cast<double>(runs) / n;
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
  if (totals.timelineFrames == totals.frames) {
    state.counters["overlap_ms"] = totals.mean(&T::overlapMs);
    state.counters["launch_gap_ms"] = totals.mean(&T::launchGapMs);
  }
  state.counters["cutoff_frames_pct"] = 100.0 * totals.cutOffFrames / n;
  state.counters["allocs"] = static_cast<double>(allocs) / n;
  state.counters["alloc_bytes"] = static_cast<double>(allocBytes) / n;
  state.counters["own_allocs"] = static_cast<double>(ownAllocs) / n;
  state.counters["own_alloc_bytes"] = static_cast<double>(ownBytes) / n;
  state.counters["driver_allocs"] = static_cast<double>(driverAllocs) / n;
  state.counters["log_lines"] = static_cast<double>(logLines) / n;
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
  state.SetLabel(nerkprobe::blendName(settings.blend));
  if (siteCount > 0) {
    printOwnSites(std::to_string(settings.width) + "x" + std::to_string(settings.height) + " " +
                      nerkprobe::blendName(settings.blend),
                  sites, siteCount);
  }
}

void processSizes(benchmark::internal::Benchmark* b) {
  const int threads = static_cast<int>(tnrDefaultTuning().Reg_flow_threads);
  for (int blend : {0, 1, 2, 3, 4, 5}) b->Args({1920, 1080, blend, threads});
  // The flow on the calling thread alone (a tuning file without Reg_flow_threads).
  for (int blend : {0, 3}) b->Args({1920, 1080, blend, 0});
  for (int blend : {0, 1, 4, 5}) b->Args({3840, 2160, blend, threads});
  b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);
}

BENCHMARK(BM_Process16)->Apply(processSizes);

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
