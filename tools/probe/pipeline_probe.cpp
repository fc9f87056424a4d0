/*
 * Times calls of the TNR library on a synthetic clip and splits each call into CPU steps, kernels
 * and a remainder. open() writes a tuning file, renders the source frames and creates the handle;
 * run() times one call and keeps its clock readings; lastStages() joins those readings with the
 * engine's step times and the kernels' profiling events, and StageTotals averages the results over
 * frames. Durations come from the steady clock, while kernel stamps are compared on the raw
 * monotonic clock, so run() also records the offset between the two. close() undoes open(),
 * including one that failed midway.
 */
#include "pipeline_probe.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "frame_convert.h"
#include "nerk_log_platform.h"
#include "synth.h"
#include "tnr_engine_inspect.h"
#include "tnr_task_mgr.h"
#include "tnr_tuning.h"

namespace nerkprobe {

namespace {

using Clock = std::chrono::steady_clock;

// Shared by the whole process and never reset, so the lines of one interval are the difference of
// two lines() readings.
uint64_t gLines = 0;
void countLine(int, const char*, const char*, void*) { ++gLines; }

// One minute in nanoseconds: how far a kernel's enqueue stamp may lie from the start of the call
// and still count as being on the host's clock. A driver with another time origin normally lands
// far outside it.
constexpr int64_t kHostClockWindowNs = 60'000'000'000;

// The clock PoCL stamps its profiling times with.
int64_t rawNowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t steadyNs(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Profiling times of one launch, in ns.
struct EventTimes {
  int64_t queued = 0, start = 0, end = 0;
  // Stamps that are equal or reversed give 0 rather than a negative duration, which would reduce
  // the sums in StageTotals.
  double ms() const { return end > start ? static_cast<double>(end - start) * 1e-6 : 0.0; }
};

// OpenCL delivers these values only for a completed command on a queue created with profiling
// enabled. They are unsigned there; the signed type lets lastStages() subtract stamps in either
// order.
EventTimes eventTimes(const cl::Event& e) {
  EventTimes t;
  t.queued = static_cast<int64_t>(e.getProfilingInfo<CL_PROFILING_COMMAND_QUEUED>());
  t.start = static_cast<int64_t>(e.getProfilingInfo<CL_PROFILING_COMMAND_START>());
  t.end = static_cast<int64_t>(e.getProfilingInfo<CL_PROFILING_COMMAND_END>());
  return t;
}

// Length of the intersection of [a0, a1) and [b0, b1), in ns.
int64_t overlapNs(int64_t a0, int64_t a1, int64_t b0, int64_t b1) {
  // Disjoint intervals make the difference negative, which the max turns into 0. For [0, 10) and
  // [6, 20) it is min(10, 20) - max(0, 6) = 4.
  return std::max<int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

}  // namespace

// The position in this table is the index k of kernelMs, kernelRan and kernelRuns, so an entry
// added or moved here changes the meaning of those arrays. kKernelStages must grow with the table:
// too many entries do not compile, but too few leave trailing entries with null names, which
// lastStages() would look up.
const std::array<KernelStage, kKernelStages> kKernels = {{
    {"_kernel_tnr_warpBlendDiff_u8", "_kernel_tnr_warpBlendDiff_u16", "warpBlendDiff",
     KernelPath::Both},
    {"_kernel_tnr_diffSum", "_kernel_tnr_diffSum", "diffSum", KernelPath::Both},
    {"_kernel_tnr_resizeSelect", "_kernel_tnr_resizeSelect", "resizeSelect",
     KernelPath::ThresholdMap},
    {"_kernel_tnr_box9x9", "_kernel_tnr_box9x9", "box9x9", KernelPath::ThresholdMap},
    {"_kernel_tnr_threshBlend_u8", "_kernel_tnr_threshBlend_u16", "threshBlend",
     KernelPath::ThresholdMap},
    {"_kernel_tnr_weightBlend_u8", "_kernel_tnr_weightBlend_u16", "weightBlend",
     KernelPath::CutOff},
    // The generic family's final step of the specified mode, either branch in one launch.
    {"_kernel_tnr_finalBlendBuf_u8", "_kernel_tnr_finalBlendBuf_u16", "finalBlend",
     KernelPath::Both},
    // ... and its cut-off branch in one launch with the warp, after a cut-off frame (Both: a
    // frame whose guess missed runs it and then the threshold map's launches).
    {"_kernel_tnr_warpCutBlendBuf_u8", "_kernel_tnr_warpCutBlendBuf_u16", "warpCutBlend",
     KernelPath::Both},
    // Noise-adaptive mode.
    {"_kernel_tnr_warpDiffAdapt_u8", "_kernel_tnr_warpDiffAdapt_u16", "warpDiffAdapt",
     KernelPath::Both},
    {"_kernel_tnr_cellMean", "_kernel_tnr_cellMean", "cellMean", KernelPath::Both},
    {"_kernel_tnr_boxSelectAdapt", "_kernel_tnr_boxSelectAdapt", "boxSelectAdapt",
     KernelPath::ThresholdMap},
    {"_kernel_tnr_boxAdapt", "_kernel_tnr_boxAdapt", "boxAdapt", KernelPath::ThresholdMap},
    {"_kernel_tnr_blendAdapt_u8", "_kernel_tnr_blendAdapt_u16", "blendAdapt", KernelPath::Both},
    // ... its fused launches on plain buffers (both blends: the device picks one).
    {"_kernel_tnr_warpCellAdapt_u8", "_kernel_tnr_warpCellAdapt_u16", "warpCellAdapt",
     KernelPath::Both},
    {"_kernel_tnr_mapBlendAdapt_u8", "_kernel_tnr_mapBlendAdapt_u16", "mapBlendAdapt",
     KernelPath::Both},
}};

const char* blendName(BlendChoice blend) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a new choice; until it is handled it would be reported as the default tuning.
  switch (blend) {
    case BlendChoice::ThresholdMap:
      return "threshold map";
    case BlendChoice::CutOff:
      return "cut-off";
    case BlendChoice::Adaptive:
      return "adaptive mode";
    case BlendChoice::AdaptiveMap:
      return "adaptive threshold map";
    case BlendChoice::AdaptiveCutOff:
      return "adaptive cut-off";
    case BlendChoice::Tuning:
      break;
  }
  return "default tuning";
}

bool adaptiveBlend(BlendChoice blend) {
  return blend == BlendChoice::Adaptive || blend == BlendChoice::AdaptiveMap ||
         blend == BlendChoice::AdaptiveCutOff;
}

// The flags of a frame become counters here; in sum itself only kernelRan is kept, as "ran in at
// least one frame". Frames without a timeline add 0 to the overlap and the launch gap but still
// count in the divisor of their means.
void StageTotals::add(const StageTimes& t) {
  ++frames;
  temporalFrames += t.temporal ? 1 : 0;
  cutOffFrames += t.cutOff ? 1 : 0;
  guessedFrames += t.cutGuessed ? 1 : 0;
  missedFrames += t.guessMissed ? 1 : 0;
  sum.frameMs += t.frameMs;
  sum.mapMs += t.mapMs;
  sum.halveMs += t.halveMs;
  sum.chromaMs += t.chromaMs;
  sum.flowMs += t.flowMs;
  sum.noiseMs += t.noiseMs;
  sum.fitMs += t.fitMs;
  sum.wait1Ms += t.wait1Ms;
  sum.wait2Ms += t.wait2Ms;
  sum.unmapMs += t.unmapMs;
  sum.overlapMs += t.overlapMs;
  sum.launchGapMs += t.launchGapMs;
  timelineFrames += t.timeline ? 1 : 0;
  for (int k = 0; k < kKernelStages; ++k) {
    // A skipped kernel leaves kernelRuns alone, yet kernelMean() divides by the number of frames,
    // not runs. A kernel of 2 ms that ran in 3 of 10 frames therefore has a mean of 0.6 ms, which
    // is what lets kernelSum() be compared with the mean frame time.
    if (!t.kernelRan[k]) continue;
    sum.kernelMs[k] += t.kernelMs[k];
    sum.kernelRan[k] = true;
    ++kernelRuns[k];
  }
}

// Mapping, unmapping and the two waits are left out on purpose of the sum: they stay in
// outsideMean(), since a wait largely spans kernel time that kernelSum() already holds.
double StageTotals::cpuMean() const {
  return mean(&StageTimes::halveMs) + mean(&StageTimes::chromaMs) + mean(&StageTimes::flowMs) +
         mean(&StageTimes::noiseMs) + mean(&StageTimes::fitMs);
}

double StageTotals::kernelSum() const {
  double s = 0;
  for (int k = 0; k < kKernelStages; ++k) s += kernelMean(k);
  return s;
}

double StageTotals::outsideMean() const {
  // Time that ran on both sides is subtracted twice, so the overlap is added back once. With a
  // frame of 10 ms, CPU steps of 4, kernels of 5 and an overlap of 1, the time outside is 10 - 4 -
  // 5 + 1 = 2 ms.
  return mean(&StageTimes::frameMs) - cpuMean() - kernelSum() + mean(&StageTimes::overlapMs);
}

QuietLibrary::QuietLibrary() {
  // Text the program has already buffered must leave through the real standard output; flushed
  // after the dup2 below it would vanish into /dev/null.
  std::fflush(stdout);
  saved_ = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  nerkLogSetSink(countLine, nullptr);
}

QuietLibrary::~QuietLibrary() {
  // The reverse of the constructor's flush: what was buffered while quiet goes to /dev/null before
  // the descriptor is restored.
  std::fflush(stdout);
  if (saved_ >= 0) {
    dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  nerkLogSetSink(nullptr, nullptr);
}

uint64_t QuietLibrary::lines() { return gLines; }

PipelineProbe::PipelineProbe() = default;

PipelineProbe::~PipelineProbe() { close(); }

bool PipelineProbe::open(const ProbeSettings& settings, std::string& err) {
  // A reopened probe first drops its old handle, frames and directory. This happens before the
  // settings are checked, so a refused open() also leaves the probe closed.
  close();
  settings_ = settings;
  if (settings.bits != 8 && settings.bits != 16) {
    err = "the sample width is 8 or 16 bits, not " + std::to_string(settings.bits);
    return false;
  }
  // source() plays the clip back and forth with a period of 2 * (frames - 1), which would be 0 for
  // a single frame and make its remainder undefined.
  if (settings.clipFrames < 2) {
    err = "the clip needs at least two frames";
    return false;
  }
  // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/nerk_probe_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    err = "cannot create a work directory in /tmp";
    return false;
  }
  // From here on close() has something to remove. The error returns below rely on that and leave
  // the directory and the frames made so far to the next close(), open() or destruction.
  dir_ = tmpl;
  config_ = dir_ + "/tuning.xml";
  // The adaptive case adds the mode's keys with the built-in values.
  std::string adaptKeys;
  if (adaptiveBlend(settings.blend)) {
    const TnrTuning d = tnrDefaultTuning();
    // The ends of the key's range: 30 sigma lies beyond the spread of any frame of the clip,
    // 1 sigma below it.
    const float global = settings.blend == BlendChoice::AdaptiveMap ? 30.0f
                         : settings.blend == BlendChoice::AdaptiveCutOff
                             ? 1.0f
                             : d.Reg_adapt_global_thresh_sigma;
    const std::pair<const char*, float> keys[] = {
        {"Reg_adapt_enable", 1.0f},
        {"Reg_adapt_global_thresh_sigma", global},
        {"Reg_adapt_pixel_thresh_sigma", d.Reg_adapt_pixel_thresh_sigma},
        {"Reg_adapt_min_cut_off_sigma", d.Reg_adapt_min_cut_off_sigma},
        {"Reg_adapt_max_cut_off_sigma", d.Reg_adapt_max_cut_off_sigma},
        {"Reg_adapt_skip_cut_off_sigma", d.Reg_adapt_skip_cut_off_sigma},
        {"Reg_adapt_sigma_smoothing", d.Reg_adapt_sigma_smoothing},
        {"Reg_adapt_sigma_floor", d.Reg_adapt_sigma_floor},
        {"Reg_adapt_motion_tolerance", d.Reg_adapt_motion_tolerance},
        {"Reg_adapt_frame_count_max", d.Reg_adapt_frame_count_max},
        {"Reg_adapt_brightness_enable", d.Reg_adapt_brightness_enable},
        {"Reg_adapt_weight_low", d.Reg_adapt_weight_low},
    };
    // std::to_string prints a float with six decimals, so 30.0f is written as 30.000000 and digits
    // beyond the sixth decimal of a built-in value are lost.
    for (const auto& k : keys) {
      adaptKeys +=
          "  <" + std::string(k.first) + ">" + std::to_string(k.second) + "</" + k.first + ">\n";
    }
  }
  // Independent of the blend choice; the key merely travels in the same string, which is inserted
  // whole into the file below.
  if (settings.flowThreads > 0) {
    adaptKeys +=
        "  <Reg_flow_threads>" + std::to_string(settings.flowThreads) + "</Reg_flow_threads>\n";
  }
  // The adaptive choices also get 10.0 here, because they are steered by
  // Reg_adapt_global_thresh_sigma above instead.
  const char* thresh = settings.blend == BlendChoice::ThresholdMap ? "1.0e9"
                       : settings.blend == BlendChoice::CutOff     ? "0.0"
                                                                   : "10.0";
  FILE* f = std::fopen(config_.c_str(), "w");
  if (f == nullptr) {
    err = "cannot write " + config_;
    return false;
  }
  std::fprintf(f,
               "<TNR_CONFIG>\n"
               "  <Reg_diff_global_thresh_value>%s</Reg_diff_global_thresh_value>\n"
               "  <Reg_diff_pixel_thresh_value>10.0</Reg_diff_pixel_thresh_value>\n"
               "  <Reg_blend_global_ratio_sdr>0.7</Reg_blend_global_ratio_sdr>\n"
               "  <Reg_blend_global_ratio_hdr>0.7</Reg_blend_global_ratio_hdr>\n"
               "  <Reg_blend_min_cut_off_value>4.0</Reg_blend_min_cut_off_value>\n"
               "  <Reg_blend_max_cut_off_value>24.0</Reg_blend_max_cut_off_value>\n"
               "  <Reg_blend_skip_cut_off_value>24.0</Reg_blend_skip_cut_off_value>\n"
               "%s"
               "  <Reg_ocl_kernel_path>tnr_kernels.bin</Reg_ocl_kernel_path>\n"
               "</TNR_CONFIG>\n",
               thresh, adaptKeys.c_str());
  // Output is buffered, so a full disk may show up only when fclose flushes it; without this check
  // the library could read a truncated file.
  if (std::fclose(f) != 0) {
    err = "cannot write " + config_;
    return false;
  }

  nerktool::SynthParams p;
  p.width = settings.width;
  p.height = settings.height;
  p.frames = settings.clipFrames;
  p.bitDepth = settings.bits;
  nerktool::SynthClip clip;
  if (!clip.configure(p, err)) return false;
  const bool wide = settings.bits > 8;
  nerktool::ShareGeometry g;
  g.width = settings.width;
  g.height = settings.height;
  g.wide = wide;
  nerktool::PlanarFrame clean, noisy;
  nerktool::SemiPlanarFrame sp;
  // Rendering is done up front, outside the calls run() times. The noise is stored with each
  // frame, so a source frame played again later carries exactly the same noise.
  for (int i = 0; i < settings.clipFrames; ++i) {
    clip.clean(i, clean);
    clip.noisy(i, clean, noisy);
    if (!nerktool::planarToSemiPlanar(noisy, wide, sp, err)) return false;
    auto frame = nerktool::ShareFrame::create(alloc_, g, nerktool::ShareLayout::OneBuffer, err);
    if (frame == nullptr || !frame->store(sp, err)) return false;
    src_.push_back(std::move(frame));
  }
  dst_ = nerktool::ShareFrame::create(alloc_, g, nerktool::ShareLayout::OneBuffer, err);
  if (dst_ == nullptr) return false;

  // Covers creation and initialisation and ends on whichever return leaves open(). It does not
  // extend to run(), so a caller that wants silence there holds its own.
  QuietLibrary quiet;
  const TnrCreateParam create{config_.c_str(), dir_.c_str()};
  handle_ = nerkTnrCreate(&create);
  if (handle_ == nullptr) {
    err = "the library refused to create a handle (no OpenCL device?)";
    return false;
  }
  const TnrInitParam init{settings.width, settings.height};
  const int32_t status = nerkTnrInit(handle_, &init);
  if (status != 0) {
    err = "nerkTnrInit returned " + std::to_string(status) + " for " +
          std::to_string(settings.width) + "x" + std::to_string(settings.height);
    // Destroyed without nerkTnrUninit because initialisation failed. Clearing the pointer keeps
    // close() from uninitialising and destroying it again, so a non-null handle_ after open()
    // means an initialised one.
    nerkTnrDestroy(handle_);
    handle_ = nullptr;
    return false;
  }
  // Must be on before the first run(): lastStages() takes its kernel times from the recorded
  // launches.
  tnrEngineTaskMgr(handle_)->setLaunchRecording(true);
  frameIndex_ = 0;
  return true;
}

// Folds a running index into a walk forwards and back, so neighbouring calls get neighbouring
// frames and the pan never jumps. With 8 frames the period is 14: n = 7 gives frame 7, n = 8 gives
// 14 - 8 = 6, n = 13 gives 1 and n = 14 gives 0. Neither end is shown twice in a row.
const TnrImage* PipelineProbe::source(int n) const {
  const int frames = static_cast<int>(src_.size());
  const int period = 2 * (frames - 1);
  const int k = n % period;
  return &src_[static_cast<size_t>(k < frames ? k : period - k)]->image();
}

bool PipelineProbe::run(bool bypass, double& ms, std::string& err) {
  if (handle_ == nullptr) {
    err = "the probe is not open";
    return false;
  }
  TnrProcessParam param{};
  param.bypass = bypass ? 1 : 0;
  param.frameIndex = frameIndex_;
  // The raw readings enclose the steady ones, so a kernel enqueued by this call cannot be stamped
  // before raw0 on the same clock. lastStages() depends on that to tell old records from new ones.
  const int64_t raw0 = rawNowNs();
  const auto t0 = Clock::now();
  const int32_t status = nerkTnrProcess(handle_, source(frameIndex_), &param, dst_->imagePtr());
  const auto t1 = Clock::now();
  const int64_t raw1 = rawNowNs();
  ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
  // The index and the readings move on even when the call failed; a bypass leaves them alone, so
  // lastStages() keeps referring to the last real frame. The error text below uses
  // param.frameIndex because frameIndex_ has already advanced.
  if (!bypass) {
    ++frameIndex_;
    lastMs_ = ms;
    lastStartRawNs_ = raw0;
    lastEndRawNs_ = raw1;
    rawMinusSteadyNs_ = raw0 - steadyNs(t0);
  }
  if (status != 0) {
    err = "nerkTnrProcess returned " + std::to_string(status) + " on frame " +
          std::to_string(param.frameIndex);
    return false;
  }
  return true;
}

StageTimes PipelineProbe::lastStages() const {
  StageTimes s;
  const TnrFrameReport* frameReport = tnrFrameReport(handle_);
  if (frameReport == nullptr) return s;
  const TnrFrameReport& report = *frameReport;
  const TnrFrameTimes& t = report.times;
  s.temporal = report.temporal();
  s.cutOff = report.branch == TnrFrameBranch::CutOff;
  s.cutGuessed = report.cutGuessed;
  s.guessMissed = report.guessMissed;
  s.frameMs = lastMs_;
  s.mapMs = t.mapMs;
  s.halveMs = t.halveMs;
  s.chromaMs = t.chromaMs;
  s.flowMs = t.flowMs;
  s.noiseMs = t.noiseMs;
  s.fitMs = t.fitMs;
  s.wait1Ms = t.wait1Ms;
  s.wait2Ms = t.wait2Ms;
  s.unmapMs = t.unmapMs;
  // kKernels describes temporal frames, so other frames return with their CPU times and no kernel
  // times.
  if (!s.temporal) return s;
  const KernelPath taken = s.cutOff ? KernelPath::CutOff : KernelPath::ThresholdMap;
  const auto& launches = tnrEngineTaskMgr(handle_)->launches();
  std::array<EventTimes, kKernelStages> times{};
  int ran = 0;
  bool onHostClock = true;
  for (int k = 0; k < kKernelStages; ++k) {
    const KernelStage& stage = kKernels[k];
    // Records of earlier frames stay in the launch map under their kernel names. After a cut-off
    // frame this drops, for example, an old box9x9 entry, even on a driver whose clock does not
    // allow the age check below.
    if (stage.path != KernelPath::Both && stage.path != taken) continue;
    auto it = launches.find(settings_.bits > 8 ? stage.kernel16 : stage.kernel8);
    if (it == launches.end()) continue;
    const EventTimes e = eventTimes(it->second.event);
    // Stamped on the host's clock (within a minute of this call), a record enqueued before the
    // call is an earlier frame's: the step did not run in this one.
    const bool hostClock = std::llabs(e.queued - lastStartRawNs_) < kHostClockWindowNs;
    if (hostClock && e.queued < lastStartRawNs_) continue;
    // One kernel off the host's clock, or ending after the call returned, disables the timeline
    // for the whole frame. The durations are kept regardless, since they need no common clock.
    onHostClock = onHostClock && hostClock && e.end <= lastEndRawNs_;
    s.kernelMs[k] = e.ms();
    s.kernelRan[k] = true;
    times[static_cast<size_t>(ran++)] = e;
  }
  if (!onHostClock || ran == 0) return s;
  s.timeline = true;
  // Sorted by start because table order need not be execution order, and only the first ran
  // entries are filled; the gap loop needs ascending starts.
  std::sort(times.begin(), times.begin() + ran,
            [](const EventTimes& a, const EventTimes& b) { return a.start < b.start; });
  int64_t gap = 0, previousEnd = 0;
  for (int i = 0; i < ran; ++i) {
    // A kernel's wait begins at its enqueue or at the latest end so far, whichever is later.
    // Kernel A enqueued at 0 and running 2 to 10, then B enqueued at 1 and running 13 to 20, give
    // 2 + (13 - 10) = 5.
    gap += std::max<int64_t>(0, times[i].start - std::max(times[i].queued, previousEnd));
    previousEnd = std::max(previousEnd, times[i].end);
  }
  s.launchGapMs = static_cast<double>(gap) * 1e-6;
  if (t.chromaMs > 0) {
    // The chroma step is stamped on the steady clock and the kernels on the raw one; adding the
    // offset taken by run() puts both on the raw clock. It is the one CPU step compared with the
    // kernels here.
    const int64_t c0 = steadyNs(t.chromaAt) + rawMinusSteadyNs_;
    const int64_t c1 = c0 + static_cast<int64_t>(t.chromaMs * 1e6);
    int64_t overlap = 0;
    for (int i = 0; i < ran; ++i) overlap += overlapNs(c0, c1, times[i].start, times[i].end);
    s.overlapMs = static_cast<double>(overlap) * 1e-6;
  }
  return s;
}

std::string PipelineProbe::device() const {
  try {
    const OpenclContext* context = tnrEngineContext(handle_);
    if (context == nullptr) return "";
    const DeviceInfo& d = context->deviceInfo;
    return d.deviceName + " (" + d.deviceVendor + ", " + d.deviceVersion + ")";
  } catch (const std::exception&) {
    return "";
  }
}

// May be called repeatedly, or on a probe that was never opened, as each part checks or tolerates
// being empty. The handle goes before the frames it has worked on.
void PipelineProbe::close() {
  if (handle_ != nullptr) {
    QuietLibrary quiet;
    nerkTnrUninit(handle_);
    nerkTnrDestroy(handle_);
    handle_ = nullptr;
  }
  src_.clear();
  dst_.reset();
  if (!dir_.empty()) {
    std::remove(config_.c_str());
    std::remove((dir_ + "/tnr_kernels.bin").c_str());
    // rmdir removes only an empty directory, hence the two files first. A kernel file that was
    // never written makes its remove fail without consequence.
    rmdir(dir_.c_str());
    dir_.clear();
  }
}

}  // namespace nerkprobe
