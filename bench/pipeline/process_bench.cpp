// End-to-end cost of nerkTnrProcess through the exported interface on 16-bit share-buffer
// frames of a synthetic textured clip under a camera pan, next to the bypass copy of the same
// frames, with a per-stage breakdown and the heap allocations per frame.
//
// Per frame (averages over the timed frames; warm-up frames run first, because PoCL compiles
// each kernel for its work-group size at its first launch):
//   frame_ms       nerkTnrProcess, wall clock
//   bypass_ms      nerkTnrProcess with bypass = 1 on the same frames; x_bypass = frame / bypass
//   halve_ms, chroma_ms, flow_ms            CPU steps, from the engine's step clock
//   <kernel>_ms    each kernel, CL_PROFILING_COMMAND_START to _END of its event
//   wait1_ms, wait2_ms                      wall time of the two queue finishes
//   map_ms, unmap_ms                        wrapping and releasing the caller's planes
//   outside_ms     frame - (CPU steps + kernels): launches, waits beyond the kernels,
//                  wrappers, logging, checks; outside_pct its share of the frame
//   allocs, alloc_bytes                     heap allocations on the calling thread
//   driver_allocs  allocations on the OpenCL driver's threads
//   log_lines      log lines written per frame
// The range arguments are width, height and the final blend forced by the tuning file:
// 0 threshold map, 1 cut-off, 2 the default tuning (whatever the clip selects).
//
//   build/default/bin/bench_pipeline_process --benchmark_counters_tabular=true
//   (add --benchmark_repetitions=3 on a loaded machine and read the fastest repetition)
//
// The headline figures are with PoCL's defaults. Settings worth trying on a shared machine
// (read by PoCL, never by the library): POCL_MAX_PTHREAD_COUNT=<n> limits the driver's worker
// threads, POCL_AFFINITY=1 pins them, POCL_KERNEL_CACHE=0 disables its kernel cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "frame_convert.h"
#include "nerk_log_platform.h"
#include "nerk_tnr.h"
#include "share_frame.h"
#include "synth.h"
#include "tnr_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWarmupFrames = 6;
constexpr int kClipFrames = 8;

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Log lines are counted and dropped while frames run, so that the benchmark's own report
// stays readable; the library's standard-output echo goes to /dev/null meanwhile.
uint64_t gLogLines = 0;
void countLine(int, const char*, const char*, void*) { ++gLogLines; }

class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      close(null);
    }
    nerkLogSetSink(countLine, nullptr);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
    nerkLogSetSink(nullptr, nullptr);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

// A work directory with a tuning file whose global threshold forces one final blend.
class WorkDir {
 public:
  explicit WorkDir(int blend) {
    char tmpl[] = "/tmp/nerk_bench_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    const char* thresh = blend == 0 ? "1.0e9" : blend == 1 ? "-1.0" : "10.0";
    config_ = dir_ + "/tuning.xml";
    FILE* f = std::fopen(config_.c_str(), "w");
    if (f == nullptr) return;
    std::fprintf(f,
                 "<TNR_CONFIG>\n"
                 "  <Reg_diff_global_thresh_value>%s</Reg_diff_global_thresh_value>\n"
                 "  <Reg_diff_pixel_thresh_value>10.0</Reg_diff_pixel_thresh_value>\n"
                 "  <Reg_blend_global_ratio_sdr>0.7</Reg_blend_global_ratio_sdr>\n"
                 "  <Reg_blend_global_ratio_hdr>0.7</Reg_blend_global_ratio_hdr>\n"
                 "  <Reg_blend_min_cut_off_value>4.0</Reg_blend_min_cut_off_value>\n"
                 "  <Reg_blend_max_cut_off_value>24.0</Reg_blend_max_cut_off_value>\n"
                 "  <Reg_blend_skip_cut_off_value>24.0</Reg_blend_skip_cut_off_value>\n"
                 "  <Reg_ocl_kernel_path>tnr_kernels.bin</Reg_ocl_kernel_path>\n"
                 "</TNR_CONFIG>\n",
                 thresh);
    ok_ = std::fclose(f) == 0;
  }
  ~WorkDir() {
    if (dir_.empty()) return;
    std::remove(config_.c_str());
    std::remove((dir_ + "/tnr_kernels.bin").c_str());
    rmdir(dir_.c_str());
  }
  bool ok() const { return ok_; }
  const std::string& dir() const { return dir_; }
  const std::string& config() const { return config_; }

 private:
  std::string dir_, config_;
  bool ok_ = false;
};

// The source frames of a textured clip under a pan, in share buffers, and one destination.
struct Frames {
  Frames(int w, int h) {
    nerktool::SynthParams p;
    p.width = w;
    p.height = h;
    p.frames = kClipFrames;
    p.bitDepth = 16;
    nerktool::SynthClip clip;
    if (!clip.configure(p, err)) return;
    nerktool::ShareGeometry g;
    g.width = w;
    g.height = h;
    g.wide = true;
    nerktool::PlanarFrame clean, noisy;
    nerktool::SemiPlanarFrame sp;
    for (int i = 0; i < kClipFrames; ++i) {
      clip.clean(i, clean);
      clip.noisy(i, clean, noisy);
      if (!nerktool::planarToSemiPlanar(noisy, true, sp, err)) return;
      auto f = nerktool::ShareFrame::create(alloc, g, nerktool::ShareLayout::OneBuffer, err);
      if (f == nullptr || !f->store(sp, err)) return;
      src.push_back(std::move(f));
    }
    dst = nerktool::ShareFrame::create(alloc, g, nerktool::ShareLayout::OneBuffer, err);
    ok = dst != nullptr;
  }
  // Source of frame n: the clip forwards, then backwards, so the motion never jumps.
  const TnrImage* source(int n) const {
    const int period = 2 * (kClipFrames - 1);
    const int k = n % period;
    return &src[static_cast<size_t>(k < kClipFrames ? k : period - k)]->image();
  }

  nerktool::ShareAllocator alloc;
  std::vector<std::unique_ptr<nerktool::ShareFrame>> src;
  std::unique_ptr<nerktool::ShareFrame> dst;
  std::string err;
  bool ok = false;
};

double eventMs(const cl::Event& e) {
  const cl_ulong start = e.getProfilingInfo<CL_PROFILING_COMMAND_START>();
  const cl_ulong end = e.getProfilingInfo<CL_PROFILING_COMMAND_END>();
  return static_cast<double>(end - start) * 1e-6;
}

enum class Path { Both, ThresholdMap, CutOff };

struct KernelStat {
  const char* name;
  const char* label;
  Path path;
  double sum = 0;
  int runs = 0;
};

void BM_Process16(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int blend = static_cast<int>(state.range(2));
  WorkDir work(blend);
  if (!work.ok()) return state.SkipWithError("no work directory");
  Frames frames(w, h);
  if (!frames.ok) return state.SkipWithError(("frames: " + frames.err).c_str());

  TnrHandle* handle = nullptr;
  {
    QuietStdout quiet;
    const TnrCreateParam create{work.config().c_str(), work.dir().c_str()};
    handle = nerkTnrCreate(&create);
    const TnrInitParam init{w, h};
    if (handle != nullptr && nerkTnrInit(handle, &init) != 0) {
      nerkTnrDestroy(handle);
      handle = nullptr;
    }
  }
  if (handle == nullptr) return state.SkipWithError("no handle (no OpenCL driver?)");
  auto* engine = static_cast<TnrEngine*>(handle->engine);
  engine->_m_task_mgr->setLaunchRecording(true);

  TnrProcessParam param{};
  int frameIndex = 0;
  int status = 0;
  auto run = [&](uint8_t bypass) {
    param.bypass = bypass;
    param.frameIndex = frameIndex;
    const TnrImage* src = frames.source(frameIndex);
    ++frameIndex;
    return nerkTnrProcess(handle, src, &param, frames.dst->imagePtr());
  };

  KernelStat kernels[] = {
      {"_kernel_tnr_warpBlendDiff_u16", "warpBlendDiff_ms", Path::Both},
      {"_kernel_tnr_diffSum", "diffSum_ms", Path::Both},
      {"_kernel_tnr_resizeSelect", "resizeSelect_ms", Path::ThresholdMap},
      {"_kernel_tnr_box9x9", "box9x9_ms", Path::ThresholdMap},
      {"_kernel_tnr_threshBlend_u16", "threshBlend_ms", Path::ThresholdMap},
      {"_kernel_tnr_weightBlend_u16", "weightBlend_ms", Path::CutOff},
  };
  double frameMs = 0, bypassMs = 0, halve = 0, chroma = 0, flow = 0, wait1 = 0, wait2 = 0;
  double map = 0, unmap = 0;
  int temporal = 0, cutOff = 0;
  uint64_t allocs = 0, allocBytes = 0, driverAllocs = 0, logLines = 0;
  {
    QuietStdout quiet;
    for (int i = 0; i < kWarmupFrames; ++i) status |= run(0);
    for (auto _ : state) {
      // The bypass copy of the same source, then the frame itself (which stays temporal:
      // the bypass call leaves the sequence state alone and the index steps by one).
      param.frameIndex = frameIndex;
      param.bypass = 1;
      const auto b0 = Clock::now();
      status |= nerkTnrProcess(handle, frames.source(frameIndex), &param, frames.dst->imagePtr());
      bypassMs += msSince(b0);

      const alloc_counter::Counts mine0 = alloc_counter::thisThread();
      const alloc_counter::Counts all0 = alloc_counter::allThreads();
      const uint64_t lines0 = gLogLines;
      const auto t0 = Clock::now();
      status |= run(0);
      const double ms = msSince(t0);
      frameMs += ms;
      state.SetIterationTime(ms * 1e-3);
      const alloc_counter::Counts mine1 = alloc_counter::thisThread();
      const alloc_counter::Counts all1 = alloc_counter::allThreads();
      allocs += mine1.calls - mine0.calls;
      allocBytes += mine1.bytes - mine0.bytes;
      driverAllocs += (all1.calls - all0.calls) - (mine1.calls - mine0.calls);
      logLines += gLogLines - lines0;

      const TnrFrameTimes& t = engine->_m_frame_times;
      temporal += t.temporal ? 1 : 0;
      cutOff += t.cutOff ? 1 : 0;
      halve += t.halveMs;
      chroma += t.chromaMs;
      flow += t.flowMs;
      wait1 += t.wait1Ms;
      wait2 += t.wait2Ms;
      map += t.mapMs;
      unmap += t.unmapMs;
      const Path taken = t.cutOff ? Path::CutOff : Path::ThresholdMap;
      for (auto& k : kernels) {
        if (!t.temporal || (k.path != Path::Both && k.path != taken)) continue;
        const auto& launches = engine->_m_task_mgr->launches();
        auto it = launches.find(k.name);
        if (it == launches.end()) continue;
        k.sum += eventMs(it->second.event);
        ++k.runs;
      }
    }
  }
  {
    QuietStdout quiet;
    nerkTnrUninit(handle);
    nerkTnrDestroy(handle);
  }
  if (status != 0) return state.SkipWithError("a frame failed");
  if (temporal != static_cast<int>(state.iterations())) {
    return state.SkipWithError("a timed frame was not temporal");
  }

  const double n = static_cast<double>(state.iterations());
  double kernelSum = 0;
  for (const auto& k : kernels) {
    if (k.runs == 0) continue;
    state.counters[k.label] = k.sum / n;
    kernelSum += k.sum / n;
  }
  const double cpu = (halve + chroma + flow) / n;
  const double outside = frameMs / n - cpu - kernelSum;
  state.counters["frame_ms"] = frameMs / n;
  state.counters["bypass_ms"] = bypassMs / n;
  state.counters["x_bypass"] = bypassMs > 0 ? frameMs / bypassMs : 0;
  state.counters["halve_ms"] = halve / n;
  state.counters["chroma_ms"] = chroma / n;
  state.counters["flow_ms"] = flow / n;
  state.counters["wait1_ms"] = wait1 / n;
  state.counters["wait2_ms"] = wait2 / n;
  state.counters["map_ms"] = map / n;
  state.counters["unmap_ms"] = unmap / n;
  state.counters["outside_ms"] = outside;
  state.counters["outside_pct"] = 100.0 * outside / (frameMs / n);
  state.counters["cutoff_frames_pct"] = 100.0 * cutOff / n;
  state.counters["allocs"] = static_cast<double>(allocs) / n;
  state.counters["alloc_bytes"] = static_cast<double>(allocBytes) / n;
  state.counters["driver_allocs"] = static_cast<double>(driverAllocs) / n;
  state.counters["log_lines"] = static_cast<double>(logLines) / n;
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
  state.SetLabel(blend == 0 ? "threshold map" : blend == 1 ? "cut-off" : "default tuning");
}

void processSizes(benchmark::internal::Benchmark* b) {
  for (int blend : {0, 1, 2}) b->Args({1920, 1080, blend});
  for (int blend : {0, 1}) b->Args({3840, 2160, blend});
  b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);
}

BENCHMARK(BM_Process16)->Apply(processSizes);

}  // namespace

BENCHMARK_MAIN();
