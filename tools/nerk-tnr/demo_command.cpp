// nerk-tnr demo: a synthetic noisy clip with known clean frames, denoised and measured.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "clip_io.h"
#include "commands.h"
#include "frame_convert.h"
#include "library_log.h"
#include "metrics.h"
#include "run_stats.h"
#include "side_by_side.h"
#include "synth.h"
#include "tnr_runner.h"
#include "tool_paths.h"

namespace nerktnr {
namespace {

// Generates a synthetic clip, sends its noisy version through a TnrRunner and scores the noisy and
// the denoised frames against the clean ones. The arguments, the folder, the three clips and the
// log are settled before the library starts. Each frame is made planar, converted to semi-planar
// for the library and the files, and the result is converted back to planar for the metrics.
// status carries the outcome through the rest: after a failure the later steps still shut down and
// close what is open, but report no second error.
constexpr const char* kName = "demo";

const char kHelp[] =
    "usage: nerk-tnr demo [options]\n"
    "\n"
    "Makes a synthetic 16-bit clip (a textured scene under a camera pan, a moving disc, shot\n"
    "and read noise) whose clean frames are known, denoises it and prints the luma PSNR of\n"
    "the noisy and the denoised frames against the clean ones. Writes clean.y4m, noisy.y4m,\n"
    "denoised.y4m, compare.png (noisy | denoised | clean, with an enlarged luma crop below)\n"
    "and the library's log into the output folder.\n"
    "\n"
    "options:\n"
    "  --out DIR          output folder (default: ./nerk-demo, created when missing)\n"
    "  --size WxH         frame size (default: 640x360)\n"
    "  --frames N         number of frames (default: 30)\n"
    "  --seed N           seed of the scene and the noise (default: 1)\n"
    "  --config FILE      tuning file (default as for denoise)\n"
    "  --cache-dir DIR    OpenCL program cache (default as for denoise)\n"
    "  -h, --help         this text\n"
    "\n"
    "example:\n"
    "  nerk-tnr demo --out /tmp/nerk-demo\n";

// One line of the final table. branch is a bare pointer, so the text RunStats::branchName returns
// has to outlive the rows.
struct Row {
  const char* branch;
  double noisy, denoised, ssimNoisy, ssimDenoised;
};

std::string db(double v) {
  if (std::isinf(v)) return "inf";
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

}  // namespace

int runDemo(const std::vector<std::string>& args) {
  ParsedOptions opts;
  int exitCode = kExitOk;
  const std::vector<OptionSpec> specs = {{"out", true},  {"size", true},   {"frames", true},
                                         {"seed", true}, {"config", true}, {"cache-dir", true},
                                         {"help", false}};
  if (!parseCommandLine(kName, kHelp, args, specs, opts, exitCode)) return exitCode;
  std::string err;
  if (!opts.positionals.empty()) {
    reportError(kName, "takes no file arguments (see nerk-tnr demo --help)");
    return kExitUsage;
  }
  nerktool::SynthParams params;
  long n = 0;
  if (opts.has("size") && !nerktool::parseSize(opts.get("size"), params.width, params.height)) {
    reportError(kName, "--size wants WxH, e.g. 640x360");
    return kExitUsage;
  }
  if (opts.has("frames")) {
    if (!parseNumber(opts.get("frames"), 1, 100000, n)) {
      reportError(kName, "--frames wants a number from 1 to 100000");
      return kExitUsage;
    }
    params.frames = static_cast<int>(n);
  }
  if (opts.has("seed")) {
    // The upper bound is the largest signed 32-bit value, so it fits a long even on platforms
    // where long has 32 bits.
    if (!parseNumber(opts.get("seed"), 0, 2147483647L, n)) {
      reportError(kName, "--seed wants a non-negative number");
      return kExitUsage;
    }
    params.seed = static_cast<uint64_t>(n);
  }
  nerktool::SynthClip clip;
  // Comes before any folder or file is made, so parameters the generator refuses leave nothing
  // behind and count as a usage error.
  if (!clip.configure(params, err)) {
    reportError(kName, err);
    return kExitUsage;
  }
  const std::string dir = opts.get("out", "nerk-demo");
  const std::string logPath = dir + "/nerk-tnr.log";
  std::vector<nerktool::FileRole> outputs;
  for (const char* name : {"clean.y4m", "noisy.y4m", "denoised.y4m", "compare.png"}) {
    outputs.push_back({"--out", dir + "/" + name});
  }
  outputs.push_back({"--out", logPath});
  // The tuning file is the one input a user can name here, so the check is needed only when it is
  // given. It is held against all five files the demo writes, before the first of them is opened.
  if (opts.has("config") && !checkFiles(kName, {{"--config", opts.get("config")}}, outputs)) {
    return kExitUsage;
  }
  RunnerSettings settings;
  // The folder comes first because the clips and the log are opened inside it. The chain stops at
  // the first failure, whose reason is then in err.
  if (!ensureDirectory(dir, err) || !resolveConfig(kName, opts, settings.configPath, err) ||
      !resolveCacheDir(opts, settings.cacheDir, err)) {
    reportError(kName, err);
    return kExitFailed;
  }

  // One header serves all three clips, so they agree in size and depth and can be given to
  // nerk-tnr compare. The interlace value p marks them as progressive.
  nerktool::Y4mHeader header;
  header.width = params.width;
  header.height = params.height;
  header.bitDepth = params.bitDepth;
  header.interlace = "p";
  ClipWriter cleanOut, noisyOut, denoisedOut;
  if (!cleanOut.openY4m(dir + "/clean.y4m", header, err) ||
      !noisyOut.openY4m(dir + "/noisy.y4m", header, err) ||
      !denoisedOut.openY4m(dir + "/denoised.y4m", header, err)) {
    reportError(kName, err);
    return kExitFailed;
  }
  LibraryLog log;
  if (!log.open(logPath, err)) {
    reportError(kName, err);
    return kExitFailed;
  }
  settings.width = params.width;
  settings.height = params.height;
  // Goes with the true passed to planarToSemiPlanar in the loop; the two have to change together,
  // or the library would get frames in another layout than it was set up for.
  settings.wide = true;

  int status = kExitOk;
  std::vector<Row> rows;
  RunStats stats;
  Progress progress;
  nerktool::PlanarFrame clean, noisy, denoised;
  const auto t0 = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  {
    // The runner holds on to the log, so this block ends its life before the log is closed further
    // down.
    TnrRunner runner(log);
    if (!runner.start(settings, err)) {
      reportError(kName, err + " (log: " + logPath + ")");
      status = kExitFailed;
    }
    nerktool::SemiPlanarFrame noisySp, cleanSp, resultSp;
    // A failed start skips the loop through status, yet still reaches runner.finish below.
    for (int i = 0; status == kExitOk && i < params.frames; ++i) {
      clip.clean(i, clean);
      clip.noisy(i, clean, noisy);
      double ms = 0;
      // The steps run in this order and stop at the first failure, with its reason in err. Writing
      // comes last, so a frame that fails in the library or a conversion is in none of the clips
      // and they keep equal lengths.
      const bool ok = nerktool::planarToSemiPlanar(clean, true, cleanSp, err) &&
                      nerktool::planarToSemiPlanar(noisy, true, noisySp, err) &&
                      runner.process(noisySp, i, resultSp, ms, err) &&
                      nerktool::semiPlanarToPlanar(resultSp, params.bitDepth, denoised, err) &&
                      cleanOut.write(cleanSp, err) && noisyOut.write(noisySp, err) &&
                      denoisedOut.write(resultSp, err);
      if (!ok) {
        progress.done();
        reportError(kName, err + " (log: " + logPath + ")");
        status = kExitFailed;
        break;
      }
      // lastFrame describes the most recent process call, so it is read before the next frame goes
      // in.
      stats.add(runner.lastFrame(), ms);
      rows.push_back({RunStats::branchName(runner.lastFrame()), nerktool::lumaPsnr(noisy, clean),
                      nerktool::lumaPsnr(denoised, clean), nerktool::lumaSsim(noisy, clean),
                      nerktool::lumaSsim(denoised, clean)});
      progress.update(stats.frames(), elapsed());
    }
    progress.done();
    if (!runner.finish(err) && status == kExitOk) {
      reportError(kName, err);
      status = kExitFailed;
    }
  }
  // All three are closed even after an error, and a failure that shows only on closing still fails
  // the run.
  for (ClipWriter* w : {&cleanOut, &noisyOut, &denoisedOut}) {
    if (!w->close(err) && status == kExitOk) {
      reportError(kName, err);
      status = kExitFailed;
    }
  }
  const double wall = elapsed();
  // The summary goes to the stream the log hands out, so it has to be printed and flushed before
  // log.close().
  FILE* term = log.terminal();
  // Also entered after a failure part way, showing the frames finished so far. The check keeps the
  // means below from dividing by zero.
  if (!rows.empty()) {
    std::fprintf(term, "frame  branch   noisy dB  denoised dB  gain dB   SSIM noisy  denoised\n");
    double gain = 0, gainLater = 0, ssimN = 0, ssimD = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      const double g = r.denoised - r.noisy;
      std::fprintf(term, "%5zu  %-7s  %8s  %11s  %7s   %10.4f  %8.4f\n", i, r.branch,
                   db(r.noisy).c_str(), db(r.denoised).c_str(), db(g).c_str(), r.ssimNoisy,
                   r.ssimDenoised);
      gain += g;
      // The first frame has no earlier one to draw on, so its gain would pull the mean down. With
      // gains of 0, 4 and 5 dB the mean is 3.00 over all frames and 4.50 over the later two.
      if (i > 0) gainLater += g;
      ssimN += r.ssimNoisy;
      ssimD += r.ssimDenoised;
    }
    const double count = static_cast<double>(rows.size());
    std::fprintf(term, "mean gain %.2f dB over %zu frames", gain / count, rows.size());
    if (rows.size() > 1) {
      std::fprintf(term, " (%.2f dB over the frames after the first)", gainLater / (count - 1));
    }
    std::fprintf(term, "; mean SSIM %.4f -> %.4f\n", ssimN / count, ssimD / count);
  }
  // The three planar frames are declared outside the loop and still hold its last frame here.
  if (status == kExitOk) {
    // The last frame, with a crop around the middle where the disc passes, enlarged three times.
    const std::vector<const nerktool::PlanarFrame*> panels = {&noisy, &denoised, &clean};
    // Starting at 3/8 with a size of 1/4 centres the crop: at 640x360 it begins at 240,135 and
    // measures 160x90, so its middle is 320,180.
    if (!writeSideBySide(dir + "/compare.png", panels, params.width * 3 / 8, params.height * 3 / 8,
                         params.width / 4, params.height / 4, 4, err)) {
      reportError(kName, err);
      status = kExitFailed;
    }
  }
  stats.print(term, wall);
  if (status == kExitOk) {
    std::fprintf(term,
                 "wrote %s/: clean.y4m noisy.y4m denoised.y4m (%dx%d 16-bit), compare.png "
                 "(noisy | denoised | clean), nerk-tnr.log\n",
                 dir.c_str(), params.width, params.height);
  }
  // Log lines that could not be written fail a run that was good until now, though the summary is
  // already printed.
  if (!log.flush(err) && status == kExitOk) {
    reportError(kName, err);
    status = kExitFailed;
  }
  std::fflush(term);
  log.close();
  return status;
}

}  // namespace nerktnr
