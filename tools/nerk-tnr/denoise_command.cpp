// nerk-tnr denoise: a clip through the library, frame by frame.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "clip_io.h"
#include "commands.h"
#include "library_log.h"
#include "run_stats.h"
#include "tnr_runner.h"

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
    "  -h, --help          this text\n"
    "\n"
    "example:\n"
    "  nerk-tnr denoise noisy.y4m clean.y4m\n"
    "  nerk-tnr denoise --size 1920x1080 --format p010 cam.p010 out.p010\n";

bool samePath(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) || a == b;
}

}  // namespace

int runDenoise(const std::vector<std::string>& args) {
  ParsedOptions opts;
  int exitCode = kExitOk;
  const std::vector<OptionSpec> specs = {{"size", true},      {"format", true}, {"config", true},
                                         {"cache-dir", true}, {"log", true},    {"buffers", true},
                                         {"help", false}};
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
      if (!runner.process(frame, stats.frames(), result, ms, err) || !writer.write(result, err)) {
        progress.done();
        reportError(kName, err + " (log: " + logPath + ")");
        status = kExitFailed;
        break;
      }
      stats.add(log.frame(), ms);
      progress.update(stats.frames(), elapsed());
    }
    progress.done();
    if (!runner.finish(err) && status == kExitOk) {
      reportError(kName, err + " (log: " + logPath + ")");
      status = kExitFailed;
    }
  }
  if (!writer.close(err) && status == kExitOk) {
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
