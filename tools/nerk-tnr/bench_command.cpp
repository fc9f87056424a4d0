// nerk-tnr bench: where the time of a frame goes, stage by stage, on synthetic frames.
#include <cstdio>
#include <string>

#include "commands.h"
#include "pipeline_probe.h"
#include "raw_io.h"

namespace nerktnr {
namespace {

constexpr const char* kName = "bench";
// The help text below spells this number out as plain text, so the two must change together.
constexpr int kWarmupFrames = 6;

// The defaults and limits quoted here are set a second time in runBench, and those values are the
// ones that decide.
const char kHelp[] =
    "usage: nerk-tnr bench [options]\n"
    "\n"
    "Denoises a synthetic textured clip under a camera pan in share buffers and prints the\n"
    "mean time per frame of every stage of the pipeline: the CPU steps (luma halving, chroma\n"
    "copy, flow) from the library's step clock, every GPU kernel from its profiling event,\n"
    "and the rest of the call (launches, queue waits beyond the kernels, wrapping the\n"
    "buffers, logging), next to the bypass copy of the same frames and the device that ran\n"
    "them. The first 6 frames are not timed (drivers compile kernels at their first launch).\n"
    "The library runs on a tuning file of its own in a temporary work directory.\n"
    "\n"
    "options:\n"
    "  --size WxH                  frame size (default 1920x1080)\n"
    "  --frames N                  timed frames, 1 to 100000 (default 30)\n"
    "  --bits 8|16                 sample width (default 16)\n"
    "  --blend auto|map|cutoff     final blend: as the default tuning selects it (auto), or\n"
    "                              forced to the threshold map or the cut-off (default auto)\n"
    "  -h, --help                  this text\n"
    "\n"
    "example:\n"
    "  nerk-tnr bench --size 3840x2160 --frames 50 --bits 16\n";

// Matches the three words exactly, case included, and leaves blend as it was when none fits, so
// the caller must look at the result.
bool parseBlend(const std::string& text, nerkprobe::BlendChoice& blend) {
  if (text == "auto") {
    blend = nerkprobe::BlendChoice::Tuning;
  } else if (text == "map") {
    blend = nerkprobe::BlendChoice::ThresholdMap;
  } else if (text == "cutoff") {
    blend = nerkprobe::BlendChoice::CutOff;
  } else {
    return false;
  }
  return true;
}

// The share is taken against the mean frame time: 2.5 ms of a 10 ms frame prints 25.0%. A frame
// time of zero prints 0.0% and avoids the division.
void printRow(const char* stage, const char* where, double ms, double frameMs) {
  std::printf("  %-22s %-4s %9.3f %6.1f%%\n", stage, where, ms,
              frameMs > 0 ? 100.0 * ms / frameMs : 0.0);
}

void printTable(const nerkprobe::ProbeSettings& s, const std::string& device,
                const nerkprobe::StageTotals& t, double bypassMs) {
  using T = nerkprobe::StageTimes;
  const double frame = t.mean(&T::frameMs);
  std::printf("device   %s\n", device.empty() ? "unknown" : device.c_str());
  std::printf("frames   %d timed after %d warm-up, %dx%d, %d-bit, blend %s (cut-off on %d)\n",
              t.frames, kWarmupFrames, s.width, s.height, s.bits, nerkprobe::blendName(s.blend),
              t.cutOffFrames);
  std::printf("  %-22s %-4s %9s %7s\n", "stage", "on", "mean ms", "share");
  printRow("luma halving", "CPU", t.mean(&T::halveMs), frame);
  printRow("chroma copy", "CPU", t.mean(&T::chromaMs), frame);
  printRow("flow", "CPU", t.mean(&T::flowMs), frame);
  for (int k = 0; k < nerkprobe::kKernelStages; ++k) {
    // A kernel with no run in the totals gets no row, so the length of the table depends on which
    // kernels the timed frames used.
    if (t.kernelRuns[k] == 0) continue;
    printRow(nerkprobe::kKernels[k].label, "GPU", t.kernelMean(k), frame);
  }
  printRow("rest of the call", "", t.outsideMean(), frame);
  printRow("frame", "", frame, frame);
  // These figures stay out of the share column: the queue waits overlap the kernel rows, so adding
  // them there would count kernel time twice.
  std::printf(
      "  of the rest: wrapping %.3f ms, releasing %.3f ms, queue waits %.3f ms "
      "(the waits include kernel time)\n",
      t.mean(&T::mapMs), t.mean(&T::unmapMs), t.mean(&T::wait1Ms) + t.mean(&T::wait2Ms));
  // A 12 ms frame against a 3 ms copy prints 4.0x; a bypass mean of zero prints 0.0x.
  std::printf("  bypass copy            %9.3f ms (frame / bypass %.1fx)\n", bypassMs,
              bypassMs > 0 ? frame / bypassMs : 0.0);
}

}  // namespace

// Checks the whole command line before the probe is opened, so a wrong option ends with kExitUsage
// and no frame is run. Failures from the probe onwards end with kExitFailed.
int runBench(const std::vector<std::string>& args) {
  ParsedOptions opts;
  int exitCode = kExitOk;
  const std::vector<OptionSpec> specs = {
      {"size", true}, {"frames", true}, {"bits", true}, {"blend", true}, {"help", false}};
  if (!parseCommandLine(kName, kHelp, args, specs, opts, exitCode)) return exitCode;
  if (!opts.positionals.empty()) {
    reportError(kName, "takes no file arguments, not '" + opts.positionals[0] + "'");
    return kExitUsage;
  }
  nerkprobe::ProbeSettings settings;
  // parseSize writes straight into settings, and the || chain tests the sides for evenness only
  // once it has succeeded. Without --size the defaults of ProbeSettings stand.
  if (opts.has("size") &&
      (!nerktool::parseSize(opts.get("size"), settings.width, settings.height) ||
       settings.width % 2 != 0 || settings.height % 2 != 0)) {
    reportError(kName,
                "--size wants WxH with even sides, e.g. 1920x1080, not '" + opts.get("size") + "'");
    return kExitUsage;
  }
  long frames = 30, bits = 16;
  if (opts.has("frames") && !parseNumber(opts.get("frames"), 1, 100000, frames)) {
    reportError(kName,
                "--frames wants a whole number from 1 to 100000, not '" + opts.get("frames") + "'");
    return kExitUsage;
  }
  // The range alone would let 9 to 15 through: 10 passes parseNumber and is turned down by the
  // second test.
  if (opts.has("bits") &&
      (!parseNumber(opts.get("bits"), 8, 16, bits) || (bits != 8 && bits != 16))) {
    reportError(kName, "--bits is 8 or 16, not '" + opts.get("bits") + "'");
    return kExitUsage;
  }
  if (opts.has("blend") && !parseBlend(opts.get("blend"), settings.blend)) {
    reportError(kName, "--blend is auto, map or cutoff, not '" + opts.get("blend") + "'");
    return kExitUsage;
  }
  settings.bits = static_cast<int>(bits);

  std::string err;
  nerkprobe::PipelineProbe probe;
  if (!probe.open(settings, err)) {
    reportError(kName, err);
    return kExitFailed;
  }
  const std::string device = probe.device();
  nerkprobe::StageTotals totals;
  double bypassSum = 0;
  bool ok = true;
  {
    // quiet lives to the end of this block, so it is gone before any error or the table is
    // printed.
    nerkprobe::QuietLibrary quiet;
    double ms = 0;
    // Warm-up makes the same call as the timed denoising runs but drops the times. A failure here
    // also keeps the timed loop from starting, with err still holding the reason.
    for (int i = 0; i < kWarmupFrames && ok; ++i) ok = probe.run(false, ms, err);
    for (long i = 0; i < frames && ok; ++i) {
      // Each pass runs the bypass copy first and the denoising second, so that lastStages() is
      // read straight after the run whose stages are wanted.
      ok = probe.run(true, ms, err);
      bypassSum += ms;
      ok = ok && probe.run(false, ms, err);
      // This line is reached after a failed run too, but the !ok return below drops the totals
      // before they are printed.
      totals.add(probe.lastStages());
    }
  }
  probe.close();
  if (!ok) {
    reportError(kName, err);
    return kExitFailed;
  }
  // One mean over frames of different paths would describe neither path. With 30 timed frames of
  // which 28 were temporal, the error names 2 and no table appears.
  if (totals.temporalFrames != totals.frames) {
    reportError(kName, std::to_string(totals.frames - totals.temporalFrames) +
                           " timed frames left the temporal path; the figures would mix paths");
    return kExitFailed;
  }
  // frames is at least 1 here, from the default or from the lower limit of parseNumber, so the
  // division is defined.
  printTable(settings, device, totals, bypassSum / static_cast<double>(frames));
  return kExitOk;
}

}  // namespace nerktnr
