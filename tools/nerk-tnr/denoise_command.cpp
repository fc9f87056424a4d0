// nerk-tnr denoise: a clip through the library, frame by frame.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>

#include "clip_io.h"
#include "commands.h"
#include "frame_dump.h"
#include "frame_list.h"
#include "frame_stats.h"
#include "library_log.h"
#include "run_stats.h"
#include "tnr_runner.h"
#include "tool_paths.h"

namespace nerktnr {
namespace {

constexpr const char* kName = "denoise";

const char kHelp[] =
    "usage: nerk-tnr denoise [options] IN OUT\n"
    "\n"
    "Removes temporal noise from the luma of a clip; the chroma is copied unchanged.\n"
    "IN is a YUV4MPEG2 file (4:2:0: C420jpeg/paldv/mpeg2/C420, C420p10, C420p12, C420p16)\n"
    "or, with --size and --format, a raw semi-planar file. OUT is written in the same\n"
    "container and depth; frames are written as they are done.\n"
    "\n"
    "options:\n"
    "  --size WxH          frame size of a raw IN (even sides)\n"
    "  --format nv12|p010  sample layout of a raw IN: 8-bit, or 16-bit MSB-aligned\n"
    "  --config FILE       tuning file (default: the installed tnr_tuning.xml, or\n"
    "                      config/tnr_tuning.xml of the source tree; else built-in values)\n"
    "  --cache-dir DIR     OpenCL program cache (default: $XDG_CACHE_HOME/nerk-tnr or\n"
    "                      ~/.cache/nerk-tnr, created when missing)\n"
    "  --log FILE          the library's log lines (default: OUT.log)\n"
    "  --buffers 1|2       share buffers per frame: both planes in one (default) or one each\n"
    "  --stats FILE.csv    one row per frame from the library's log: frame, path (first,\n"
    "                      temporal, bypass), global_diff_sum, diff_value, branch\n"
    "                      (thresh_map, cut_off), ms (time in nerkTnrProcess)\n"
    "  --dump DIR          PNG pictures of chosen frames into DIR (created when missing):\n"
    "                      frame<N>_flow (colour wheel), _diff (difference image), _thresh\n"
    "                      and _thresh_box (threshold map before and after smoothing),\n"
    "                      _dst_luma; a picture only when the frame produced it\n"
    "  --dump-frames LIST  frames to dump, e.g. 5,10-12 (default: 0-4)\n"
    "  --bypass-frames LIST  frames handed to the library with bypass set (default: none)\n"
    "  -h, --help          this text\n"
    "\n"
    "example:\n"
    "  nerk-tnr denoise noisy.y4m clean.y4m\n"
    "  nerk-tnr denoise --size 1920x1080 --format p010 cam.p010 out.p010\n"
    "  nerk-tnr denoise in.y4m out.y4m --stats frames.csv --dump pics --dump-frames 5,10-12\n";

bool samePath(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) || a == b;
}

}  // namespace

int runDenoise(const std::vector<std::string>& args) {
  ParsedOptions opts;
  int exitCode = kExitOk;
  const std::vector<OptionSpec> specs = {
      {"size", true},        {"format", true},        {"config", true}, {"cache-dir", true},
      {"log", true},         {"buffers", true},       {"stats", true},  {"dump", true},
      {"dump-frames", true}, {"bypass-frames", true}, {"help", false}};
  if (!parseCommandLine(kName, kHelp, args, specs, opts, exitCode)) return exitCode;
  std::string err;
  if (opts.positionals.size() != 2) {
    reportError(kName, "needs IN and OUT (see nerk-tnr denoise --help)");
    return kExitUsage;
  }
  const std::string in = opts.positionals[0], out = opts.positionals[1];
  const std::string logPath = opts.get("log", out + ".log");
  if (samePath(in, out) || samePath(in, logPath) || samePath(out, logPath)) {
    reportError(kName, "IN, OUT and the log file must be three different files");
    return kExitUsage;
  }

  RawSpec raw;
  bool isRaw = false;
  if (!parseRawOptions(opts, raw, isRaw, err)) {
    reportError(kName, err);
    return kExitUsage;
  }
  std::set<int> dumpFrames = {0, 1, 2, 3, 4}, bypassFrames;
  if ((opts.has("dump-frames") && !parseFrameList(opts.get("dump-frames"), dumpFrames, err)) ||
      (opts.has("bypass-frames") &&
       !parseFrameList(opts.get("bypass-frames"), bypassFrames, err))) {
    reportError(kName, err);
    return kExitUsage;
  }
  if (opts.has("dump-frames") && !opts.has("dump")) {
    reportError(kName, "--dump-frames needs --dump DIR");
    return kExitUsage;
  }
  nerktool::ShareLayout layout = nerktool::ShareLayout::OneBuffer;
  if (opts.has("buffers")) {
    const std::string b = opts.get("buffers");
    if (b != "1" && b != "2") {
      reportError(kName, "--buffers is 1 or 2, not '" + b + "'");
      return kExitUsage;
    }
    if (b == "2") layout = nerktool::ShareLayout::TwoBuffers;
  }

  ClipReader reader;
  if (!reader.open(in, isRaw ? &raw : nullptr, err)) {
    if (!isRaw && err.find("not a YUV4MPEG2 stream") != std::string::npos) {
      err += "; for a raw file give --size WxH --format nv12|p010";
    }
    reportError(kName, err);
    return kExitFailed;
  }
  RunnerSettings settings;
  if (!resolveConfig(kName, opts, settings.configPath, err) ||
      !resolveCacheDir(opts, settings.cacheDir, err)) {
    reportError(kName, err);
    return kExitFailed;
  }
  ClipWriter writer;
  if (!writer.open(out, reader, err)) {
    reportError(kName, err);
    return kExitFailed;
  }
  FrameStatsCsv statsCsv;
  const std::string dumpDir = opts.get("dump");
  if ((opts.has("stats") && !statsCsv.open(opts.get("stats"), err)) ||
      (!dumpDir.empty() && !ensureDirectory(dumpDir, err))) {
    reportError(kName, err);
    return kExitFailed;
  }
  LibraryLog log;
  if (!log.open(logPath, err)) {
    reportError(kName, err);
    return kExitFailed;
  }
  settings.width = reader.width();
  settings.height = reader.height();
  settings.wide = reader.wide();
  settings.layout = layout;

  int status = kExitOk;
  RunStats stats;
  Progress progress;
  const auto t0 = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  {
    TnrRunner runner(log);
    if (!runner.start(settings, err)) {
      reportError(kName, err + " (log: " + logPath + ")");
      status = kExitFailed;
    }
    nerktool::SemiPlanarFrame frame, result;
    while (status == kExitOk) {
      const auto got = reader.read(frame, err);
      if (got == ClipReader::Status::End) break;
      if (got == ClipReader::Status::Error) {
        progress.done();
        reportError(kName, err + "; the " + std::to_string(stats.frames()) +
                               " frames before it are in " + out);
        status = kExitFailed;
        break;
      }
      double ms = 0;
      const int index = stats.frames();
      std::vector<std::string> pictures;
      if (!runner.process(frame, index, result, ms, err, bypassFrames.count(index) != 0) ||
          !writer.write(result, err) ||
          (!dumpDir.empty() && dumpFrames.count(index) &&
           !dumpFramePictures(dumpDir, index, runner.handle(), log.frame(), result, pictures,
                              err))) {
        progress.done();
        reportError(kName, err + " (log: " + logPath + ")");
        status = kExitFailed;
        break;
      }
      stats.add(log.frame(), ms);
      statsCsv.add(index, log.frame(), ms);
      progress.update(stats.frames(), elapsed());
    }
    progress.done();
    if (!runner.finish(err) && status == kExitOk) {
      reportError(kName, err + " (log: " + logPath + ")");
      status = kExitFailed;
    }
  }
  if ((!writer.close(err) || !statsCsv.close(err)) && status == kExitOk) {
    reportError(kName, err);
    status = kExitFailed;
  }
  FILE* term = log.terminal();
  const std::string kind = isRaw ? nerktool::rawFormatName(raw.format)
                                 : "y4m " + std::to_string(reader.bitDepth()) + "-bit";
  std::fprintf(term, "nerk-tnr denoise: %s -> %s, %dx%d %s\n", in.c_str(), out.c_str(),
               reader.width(), reader.height(), kind.c_str());
  stats.print(term, elapsed());
  std::fprintf(term, "log             %s (%d error lines)\n", logPath.c_str(), log.errorLines());
  std::fflush(term);
  log.close();
  return status;
}

}  // namespace nerktnr
