// nerk-tnr tune: searches the tuning values (the seven blend values, or the adaptive mode's keys
// when the starting tuning has that mode on) for the best mean luma PSNR of a denoised noisy clip
// against its clean counterpart, and writes the best tuning file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "clip_io.h"
#include "commands.h"
#include "metrics.h"
#include "tnr_runner.h"
#include "tnr_tuning.h"
#include "tnr_xml_parser.h"
#include "tune_keys.h"
#include "tuning_search.h"

namespace nerktnr {
namespace {

constexpr const char* kName = "tune";

const char kHelp[] =
    "usage: nerk-tnr tune --clean CLEAN --noisy NOISY [options]\n"
    "\n"
    "Denoises NOISY with candidate tunings and keeps the one whose output has the highest\n"
    "mean luma PSNR against CLEAN (the same scene without noise, frame for frame). The search\n"
    "is a coordinate descent: each searched value in turn takes every value of its grid\n"
    "with the others held, the best is kept, and rounds repeat until one changes nothing.\n"
    "It starts from --config (default: the default tuning file). Progress goes to standard\n"
    "error; the best tuning is written with its score in an XML comment.\n"
    "\n"
    "A starting tuning without the adaptive mode (Reg_adapt_enable absent or 0): the seven\n"
    "values are searched (grids of 12 to 14 values within these ranges):\n"
    "  Reg_diff_global_thresh_value   2 to 40     Reg_diff_pixel_thresh_value    2 to 40\n"
    "  Reg_blend_global_ratio_sdr     0.3 to 0.95 Reg_blend_global_ratio_hdr     0.3 to 0.95\n"
    "  Reg_blend_min_cut_off_value    0 to 20     Reg_blend_max_cut_off_value    5 to 80\n"
    "  Reg_blend_skip_cut_off_value   5 to 80\n"
    "Only the ratio of the clips' depth is searched (sdr for 8-bit, hdr for deeper clips).\n"
    "\n"
    "A starting tuning with the adaptive mode on (the shipped one): the mode's keys are\n"
    "searched (grids of 5 to 8 values); the seven values, which the mode does not read, and\n"
    "its other keys are written as they stand:\n"
    "  gsig     Reg_adapt_global_thresh_sigma  2 to 20\n"
    "  psig     Reg_adapt_pixel_thresh_sigma   1 to 6\n"
    "  minsig   Reg_adapt_min_cut_off_sigma    0 to 3\n"
    "  maxsig   Reg_adapt_max_cut_off_sigma    3 to 14\n"
    "  skipsig  Reg_adapt_skip_cut_off_sigma   2 to 12\n"
    "  count    Reg_adapt_frame_count_max      2 to 32\n"
    "  wlow     Reg_adapt_weight_low           -1 (the linear weight), 0 to 0.5\n"
    "  psiglo   Reg_adapt_pixel_thresh_sigma_low  -1 (none), 1 to 3\n"
    "  maxsiglo Reg_adapt_max_cut_off_sigma_low   -1 (none), 2.5 to 5\n"
    "  skipsiglo Reg_adapt_skip_cut_off_sigma_low -1 (none), 2 to 6\n"
    "  countlo  Reg_adapt_frame_count_max_low     -1 (none), 2 to 8\n"
    "  siglo    Reg_adapt_low_noise_sigma         0.6 to 1.5\n"
    "  sighi    Reg_adapt_high_noise_sigma        1.2 to 3\n"
    "\n"
    "options:\n"
    "  --clean FILE         the clean clip (required)\n"
    "  --noisy FILE         the noisy clip (required)\n"
    "  --out FILE           the tuning file to write (default tuning.xml)\n"
    "  --rounds N           at most N rounds, 1 to 20 (default 3)\n"
    "  --values N           values tried per key, 2 to 14, spread over its grid (default 14:\n"
    "                       the whole grid)\n"
    "  --frames N           use the first N frames only (default: all)\n"
    "  --config FILE        starting tuning (default as for denoise)\n"
    "  --cache-dir DIR      OpenCL program cache (default as for denoise)\n"
    "  --size WxH           frame size of raw clips (both raw)\n"
    "  --format nv12|p010   sample layout of raw clips\n"
    "  -h, --help           this text\n"
    "\n"
    "example:\n"
    "  nerk-tnr tune --clean clean.y4m --noisy noisy.y4m --out sensor_tuning.xml\n";

// Loads up to limit frames into memory, since the search runs over the same clip once per
// candidate. frames must arrive empty, because the loop counts what it already holds towards
// limit. The reader belongs to the caller, which asks it about depth and interlacing after the
// frames are in. On success there are at least two frames, so callers may index frame 0 without a
// check.
bool readAll(const std::string& path, const RawSpec* raw, long limit,
             std::vector<nerktool::SemiPlanarFrame>& frames, ClipReader& reader, std::string& err) {
  if (!reader.open(path, raw, err)) return false;
  nerktool::SemiPlanarFrame f;
  while (static_cast<long>(frames.size()) < limit) {
    const ClipReader::Status s = reader.read(f, err);
    if (s == ClipReader::Status::Error) return false;
    if (s == ClipReader::Status::End) break;
    frames.push_back(f);
  }
  if (frames.size() < 2) {
    err = path + " has fewer than two frames: nothing to denoise over time";
    return false;
  }
  return true;
}

}  // namespace

// Works in stages: options and file roles are checked first, then both clips are loaded, a work
// directory and log are set up, the search runs, and the winner is written. The file named by
// --out is written only after the search has succeeded, so a failed search leaves no new tuning
// there. Bad options return kExitUsage; failures while loading, searching or writing return
// kExitFailed.
int runTune(const std::vector<std::string>& args) {
  ParsedOptions opts;
  int exitCode = kExitOk;
  const std::vector<OptionSpec> specs = {{"clean", true},  {"noisy", true},     {"out", true},
                                         {"rounds", true}, {"values", true},    {"frames", true},
                                         {"config", true}, {"cache-dir", true}, {"size", true},
                                         {"format", true}, {"help", false}};
  if (!parseCommandLine(kName, kHelp, args, specs, opts, exitCode)) return exitCode;
  if (!opts.has("clean") || !opts.has("noisy")) {
    reportError(kName, "needs --clean CLEAN and --noisy NOISY (see nerk-tnr tune --help)");
    return kExitUsage;
  }
  if (!opts.positionals.empty()) {
    reportError(kName, "takes no file arguments, not '" + opts.positionals[0] + "'");
    return kExitUsage;
  }
  // The default limit equals the largest value --frames accepts and in effect means the whole
  // clip.
  long rounds = 3, values = 14, limit = 1L << 30;
  if ((opts.has("rounds") && !parseNumber(opts.get("rounds"), 1, 20, rounds)) ||
      (opts.has("values") && !parseNumber(opts.get("values"), 2, 14, values)) ||
      (opts.has("frames") && !parseNumber(opts.get("frames"), 2, 1L << 30, limit))) {
    reportError(kName, "--rounds is 1 to 20, --values 2 to 14, --frames at least 2");
    return kExitUsage;
  }
  std::string err;
  RawSpec raw;
  bool isRaw = false;
  if (!parseRawOptions(opts, raw, isRaw, err)) {
    reportError(kName, err);
    return kExitUsage;
  }
  const std::string outPath = opts.get("out", "tuning.xml");
  std::vector<nerktool::FileRole> inputs = {{"--clean", opts.get("clean")},
                                            {"--noisy", opts.get("noisy")}};
  if (opts.has("config")) inputs.push_back({"--config", opts.get("config")});
  // Done before any clip is read, so a wrong combination of paths is refused without the wait for
  // loading.
  if (!checkFiles(kName, inputs, {{"--out", outPath}})) return kExitUsage;

  std::vector<nerktool::SemiPlanarFrame> clean, noisy;
  ClipReader cleanReader, noisyReader;
  // Both clips share one raw description; a null pointer tells the reader that no raw options were
  // given.
  if (!readAll(opts.get("clean"), isRaw ? &raw : nullptr, limit, clean, cleanReader, err) ||
      !readAll(opts.get("noisy"), isRaw ? &raw : nullptr, limit, noisy, noisyReader, err)) {
    reportError(kName, err);
    return kExitFailed;
  }
  // Interlaced input only causes a message; the run goes on.
  const std::string interlaced = interlaceWarning(noisyReader);
  if (!interlaced.empty()) reportError(kName, interlaced);
  // Only the first frames are compared, as representatives of their clips. The depths must match
  // too, because the scorer compares output samples directly with clean ones.
  if (clean[0].width != noisy[0].width || clean[0].height != noisy[0].height ||
      cleanReader.bitDepth() != noisyReader.bitDepth()) {
    reportError(kName, "the clean and the noisy clip differ in size or depth");
    return kExitFailed;
  }
  // A longer clip's tail is left out of the score: 300 clean and 250 noisy frames give 250 scored
  // pairs.
  const size_t frames = std::min(clean.size(), noisy.size());

  std::string startPath, cacheDir;
  if (!resolveConfig(kName, opts, startPath, err) || !resolveCacheDir(opts, cacheDir, err)) {
    reportError(kName, err);
    return kExitFailed;
  }
  // With an empty startPath the built-in defaults are the starting point.
  TnrTuning startTuning = tnrDefaultTuning();
  if (!startPath.empty() && TnrXmlParser::parse(startPath.c_str(), startTuning) != 0) {
    reportError(kName, "cannot read the starting tuning " + startPath);
    return kExitFailed;
  }

  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/nerk_tune_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    reportError(kName, "cannot create a work directory in /tmp");
    return kExitFailed;
  }
  const std::string work = tmpl;
  // Removes the work directory on every return from here on. It is declared before the log, so it
  // is destroyed after it, and the log object is gone by the time its directory is deleted. The
  // error_code overload keeps a failed removal from throwing out of the destructor.
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{work};
  // One path serves all candidates; each evaluation rewrites it before the library is started on
  // it.
  const std::string candidatePath = work + "/candidate.xml";

  LibraryLog log;
  if (!log.open(work + "/nerk-tnr.log", err)) {
    reportError(kName, err);
    return kExitFailed;
  }
  FILE* progress = stderr;
  nerktool::SemiPlanarFrame out;
  // The starting tuning's mode and the sample width fix the key list here for the whole search.
  // Its order is shared by start, grids and each set given to the scorer, so one index addresses
  // the same key in all of them.
  const std::vector<TuneKey> keys = tuneKeys(startTuning, noisy[0].wide, static_cast<int>(values));
  // Scores one candidate: writes it as a tuning file, runs the noisy clip through a new runner and
  // averages the luma PSNR against the clean clip. A new runner per candidate gives each its own
  // library handle, so no handle is carried from one tuning to the next. On failure it returns
  // false with the reason in e and leaves score untouched.
  const auto scorer = [&](const std::vector<double>& set, double& score, std::string& e) {
    if (!writeTune(candidatePath, withValues(keys, set, startTuning), "tnr_kernels.bin", e)) {
      return false;
    }
    TnrRunner runner(log);
    RunnerSettings rs;
    rs.configPath = candidatePath;
    rs.cacheDir = cacheDir;
    rs.width = noisy[0].width;
    rs.height = noisy[0].height;
    rs.wide = noisy[0].wide;
    if (!runner.start(rs, e)) return false;
    double sum = 0;
    // Frames go in clip order with indices counting from 0, because the filter works over time and
    // a frame's result depends on those before it.
    for (size_t i = 0; i < frames; ++i) {
      double ms = 0;
      if (!runner.process(noisy[i], static_cast<int32_t>(i), out, ms, e)) return false;
      sum += nerktool::lumaPsnr(out, clean[i]);
    }
    // Shutting down comes before the score is set, so a candidate whose library reports a failure
    // at the end counts as failed.
    if (!runner.finish(e)) return false;
    // This is the mean of the per-frame decibel values, not the PSNR of the pooled error: frames
    // of 30 and 40 dB score 35.
    score = sum / static_cast<double>(frames);
    return true;
  };
  std::vector<double> best;
  double bestScore = 0, startScore = 0;
  int evaluations = 0;
  std::vector<std::vector<double>> grids;
  for (const TuneKey& k : keys) grids.push_back(k.grid);
  // A negative key marks the evaluation of the starting values. That call prints the key list and
  // also stores startScore, which the file comment and the final summary need; later calls print
  // one line for the value just tried.
  const auto report = [&](int round, int key, const std::vector<double>& set, double score,
                          double bestSoFar) {
    if (key < 0) {
      std::fprintf(progress, "searching %s mode: %zu keys\n",
                   tnrAdaptive(startTuning) ? "adaptive" : "specified", keys.size());
      for (const TuneKey& k : keys) {
        std::fprintf(progress, "  %-7s %s\n", k.shortName, k.xmlKey);
      }
      std::fprintf(progress, "start   %s: %.3f dB\n", describeValues(keys, set).c_str(), score);
      startScore = score;
    } else {
      std::fprintf(progress, "round %d %-4s = %-6g %.3f dB (best %.3f dB)\n", round,
                   keys[static_cast<size_t>(key)].shortName, set[static_cast<size_t>(key)], score,
                   bestSoFar);
    }
    // Flushed after each evaluation so that progress shows at once, even if the stream has been
    // given a buffer.
    std::fflush(progress);
  };
  // These come from the starting tuning, so they need not lie on the grids.
  const std::vector<double> start = tuneValues(keys, startTuning);
  if (!tunestudy::searchValues(start, grids, static_cast<int>(rounds), scorer, report, best,
                               bestScore, evaluations, err)) {
    log.close();
    reportError(kName, err);
    return kExitFailed;
  }
  log.close();
  char comment[512];
  std::snprintf(comment, sizeof comment,
                "nerk-tnr tune: mean luma PSNR %.3f dB over %zu frames (start %.3f dB), %d "
                "tunings tried",
                bestScore, frames, startScore, evaluations);
  // Values outside the searched keys are taken from startTuning. Only the file name of its kernel
  // path is kept, so /data/cache/k.bin becomes k.bin and the written tuning does not carry a
  // directory of this machine.
  if (!writeTune(outPath, withValues(keys, best, startTuning),
                 startTuning.Reg_ocl_kernel_path.empty()
                     ? "tnr_kernels.bin"
                     : std::filesystem::path(startTuning.Reg_ocl_kernel_path).filename().string(),
                 err, comment)) {
    reportError(kName, err);
    return kExitFailed;
  }
  // The result goes to standard output while progress goes to standard error, so a script can
  // capture the summary alone. The last figure is the signed gain: 38.2 from a start of 37.5
  // prints +0.700.
  std::printf(
      "best     %s\nscore    %.3f dB mean luma PSNR (start %.3f dB, %+.3f dB)\n"
      "written  %s\n",
      describeValues(keys, best).c_str(), bestScore, startScore, bestScore - startScore,
      outPath.c_str());
  return kExitOk;
}

}  // namespace nerktnr
