// nerk-tnr denoise: a clip through the library, frame by frame.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <set>

#include "clip_io.h"
#include "clip_read_ahead.h"
#include "clip_write_behind.h"
#include "commands.h"
#include "frame_dump.h"
#include "frame_list.h"
#include "frame_stats.h"
#include "run_stats.h"
#include "stop_signals.h"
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
    "container and depth; frames are written as they are done. IN and OUT may be '-' for\n"
    "standard input and output (the summary then goes to standard error). No output may be\n"
    "IN or another output. SIGINT or SIGTERM stops after the frame at hand (exit 130).\n"
    "\n"
    "options:\n"
    "  --size WxH          frame size of a raw IN (even sides)\n"
    "  --format nv12|p010  sample layout of a raw IN: 8-bit, or 16-bit MSB-aligned\n"
    "  --config FILE       tuning file (default: the installed tnr_tuning.xml, or\n"
    "                      config/tnr_tuning.xml of the source tree; else built-in values)\n"
    "  --cache-dir DIR     OpenCL program cache (default: $XDG_CACHE_HOME/nerk-tnr or\n"
    "                      ~/.cache/nerk-tnr, created when missing)\n"
    "  --log FILE          the library's log lines (default: OUT.log; when OUT is '-' or\n"
    "                      a device, nerk-tnr-denoise.log in the current directory)\n"
    "  --buffers 1|2       share buffers per frame: both planes in one (default) or one each\n"
    "  --stats FILE.csv    one row per frame as the library reports it: frame, path (first,\n"
    "                      temporal, bypass), global_diff_sum, diff_value, branch\n"
    "                      (thresh_map, cut_off), ms (time in nerkTnrProcess), sigma (the\n"
    "                      noise sigma of the adaptive mode, 8-bit scale; empty in the\n"
    "                      specified mode and for bypassed frames)\n"
    "  --dump DIR          PNG pictures of chosen frames into DIR (created when missing):\n"
    "                      frame<N>_flow (colour wheel), _diff (difference image), _thresh\n"
    "                      and _thresh_box (threshold map before and after smoothing),\n"
    "                      _dst_luma, and in the adaptive mode _count (frame count of each\n"
    "                      pixel, the cap white); a picture only when the frame produced it.\n"
    "                      Adaptive mode: motion.txt, a line per chosen temporal frame with\n"
    "                      the fitted global motion (frame, fitted 0|1, a0 to a5)\n"
    "  --dump-frames LIST  frames to dump, e.g. 5,10-12 (default: 0-4)\n"
    "  --bypass-frames LIST  frames handed to the library with bypass set (default: none)\n"
    "  -h, --help          this text\n"
    "\n"
    "example:\n"
    "  nerk-tnr denoise noisy.y4m clean.y4m\n"
    "  nerk-tnr denoise --size 1920x1080 --format p010 cam.p010 out.p010\n"
    "  nerk-tnr denoise in.y4m out.y4m --stats frames.csv --dump pics --dump-frames 5,10-12\n"
    "  ffmpeg -i clip.mp4 -f yuv4mpegpipe -strict -1 -pix_fmt yuv420p10le - |\n"
    "    nerk-tnr denoise - - | ffmpeg -f yuv4mpegpipe -i - out.mp4\n";

// The log of a run whose OUT is a stream or a device (standard output, /dev/null, a FIFO):
// never a name made from that path.
constexpr const char* kStreamLogName = "nerk-tnr-denoise.log";

// Share frames on each side of the library.
constexpr size_t kFramesASide = 3;

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double secondsSince(std::chrono::steady_clock::time_point t0) { return msSince(t0) / 1000; }

// Whether name is one of the pictures --dump writes for the chosen frames.
bool isDumpPicture(const std::string& name, const std::set<int>& frames) {
  static const char* const kKinds[] = {"flow", "diff", "thresh", "thresh_box", "dst_luma", "count"};
  if (name == MotionDump::kFileName) return true;
  int frame = -1, used = 0;
  if (std::sscanf(name.c_str(), "frame%d_%n", &frame, &used) != 1 || used == 0 ||
      !frames.count(frame)) {
    return false;
  }
  const std::string kind = name.substr(static_cast<size_t>(used));
  for (const char* k : kKinds) {
    if (kind == std::string(k) + ".png") return true;
  }
  return false;
}

}  // namespace

int runDenoise(const std::vector<std::string>& args) {
  const auto commandStart = std::chrono::steady_clock::now();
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
  const std::string logPath =
      opts.get("log", nerktool::isFilePath(out) ? out + ".log" : kStreamLogName);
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

  std::vector<nerktool::FileRole> inputs = {{"IN", in}}, outputs = {{"OUT", out}};
  if (opts.has("config")) inputs.push_back({"--config", opts.get("config")});
  outputs.push_back({opts.has("log") ? "--log" : "the log", logPath});
  if (opts.has("stats")) outputs.push_back({"--stats", opts.get("stats")});
  std::vector<nerktool::OutputFolder> folders;
  const std::string dumpDir = opts.get("dump");
  if (!dumpDir.empty()) {
    folders.push_back({"--dump", dumpDir, [&dumpFrames](const std::string& name) {
                         return isDumpPicture(name, dumpFrames);
                       }});
  }
  if (!checkFiles(kName, inputs, outputs, folders)) return kExitUsage;
  // Found before standard output is moved aside for the library's echo: with OUT, the log or
  // the stats there, the tool's own lines go to standard error.
  bool toStdout = false;
  for (const auto& o : outputs) toStdout |= nerktool::isStandardOutput(o.path);

  ClipReader reader;
  if (!reader.open(in, isRaw ? &raw : nullptr, err)) {
    if (!isRaw && err.find("not a YUV4MPEG2 stream") != std::string::npos) {
      err += "; for a raw file give --size WxH --format nv12|p010";
    }
    reportError(kName, err);
    return kExitFailed;
  }
  const std::string interlaced = interlaceWarning(reader);
  if (!interlaced.empty()) reportError(kName, interlaced);
  // The first frame is read before the library and the outputs take their memory: a header
  // that claims more than the input holds fails here at the cost of what is there.
  ClipReader::Status got = reader.readFrame(err);
  if (got == ClipReader::Status::Error) {
    reportError(kName, err);
    return kExitFailed;
  }
  // The I/O threads start before any output is opened: without them the run ends here, with
  // every file as it was.
  ClipWriter writer;
  ClipReadAhead ahead(reader);
  ClipWriteBehind behind(writer);
  if (got == ClipReader::Status::Frame && (!ahead.start(err) || !behind.start(err))) {
    reportError(kName, err);
    return kExitFailed;
  }
  RunnerSettings settings;
  if (!resolveConfig(kName, opts, settings.configPath, err) ||
      !resolveCacheDir(opts, settings.cacheDir, err)) {
    reportError(kName, err);
    return kExitFailed;
  }
  if (!writer.open(out, reader, err)) {
    reportError(kName, err);
    return kExitFailed;
  }
  FrameStatsCsv statsCsv;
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
  IoTimes io;
  Progress progress;
  const StopSignals stop;
  const auto t0 = std::chrono::steady_clock::now();
  auto endStart = t0;
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  auto fail = [&](const std::string& message) {
    progress.done();
    reportError(kName, message);
    status = kExitFailed;
  };
  {
    TnrRunner runner(log);
    // kFramesASide frames a side: the reader fills the others while the library reads one, the
    // writer empties the others while the library fills one; a frame of slack on each side
    // takes up a slow read or write without holding up the library.
    std::vector<nerktool::ShareFrame*> sources, results;
    auto makeFrames = [&](nerktool::ShareFrame& first, std::vector<nerktool::ShareFrame*>& ring) {
      ring = {&first};
      while (ring.size() < kFramesASide) {
        nerktool::ShareFrame* frame = runner.newFrame(err);
        if (!frame) return false;
        ring.push_back(frame);
      }
      return true;
    };
    if (got == ClipReader::Status::Frame) {
      if (!runner.allocateFrames(settings, err) || !makeFrames(runner.source(), sources) ||
          !makeFrames(runner.destination(), results)) {
        fail(err);
      } else {
        // The reader stores the first frame and reads on while the library starts; the pages of
        // the frames the library writes into are faulted in meanwhile, on the writer's side.
        behind.prepare(results);
        ahead.supply(sources);
        const auto s0 = std::chrono::steady_clock::now();
        const bool started = runner.start(settings, err);
        io.libraryStartSeconds = secondsSince(s0);
        behind.waitPrepared();
        if (!started) fail(err + " (log: " + logPath + ")");
      }
    }
    if (status == kExitOk && got == ClipReader::Status::Frame) {
      io.startupSeconds = secondsSince(commandStart);
      const auto loopStart = std::chrono::steady_clock::now();
      // The frames denoised, recorded (stats, log) once each is in OUT with all before it.
      struct Done {
        int index = 0;
        TnrFrameReport report;
        double ms = 0;
      };
      std::array<Done, ClipWriteBehind::kQueue + ClipWriter::kFrameSlots + 1> pending{};
      size_t submitted = 0, recorded = 0;
      size_t recordable = 0;  // the frames whose every step succeeded
      auto record = [&](size_t count) {
        std::string e;
        for (count = std::min(count, recordable); recorded < count; ++recorded) {
          const Done& d = pending[recorded % pending.size()];
          stats.add(d.report, d.ms);
          if (!statsCsv.add(d.index, d.report, d.ms, e) || !log.flush(e)) {
            if (status == kExitOk) fail(e);
            recorded = recordable = 0;
            return false;
          }
          progress.update(stats.frames(), elapsed());
        }
        return true;
      };
      nerktool::SemiPlanarFrame dumped;
      MotionDump motion(dumpDir);
      for (int index = 0;; ++index) {
        nerktool::ShareFrame* src = nullptr;
        const auto w0 = std::chrono::steady_clock::now();
        got = ahead.next(src, err);
        io.inputWaitMs += msSince(w0);
        if (got != ClipReader::Status::Frame) break;
        nerktool::ShareFrame& dst = *results[static_cast<size_t>(index) % results.size()];
        double ms = 0;
        if (!runner.process(*src, index, dst, ms, err, bypassFrames.count(index) != 0)) {
          fail(err + " (log: " + logPath + ")");
          break;
        }
        io.libraryMs += ms;
        ahead.release();
        const bool dump = !dumpDir.empty() && dumpFrames.count(index) != 0;
        if (dump) dst.load(dumped);
        behind.submit(dst);
        // The share frame the next one goes into is free once its last frame is converted.
        ++submitted;
        const size_t reused = submitted + 1 >= results.size() ? submitted + 1 - results.size() : 0;
        const auto t1 = std::chrono::steady_clock::now();
        const bool taken = behind.waitTaken(reused, err);
        io.outputWaitMs += msSince(t1);
        if (!taken) {
          fail(err + " (log: " + logPath + ")");
          break;
        }
        if (!record(behind.written())) break;
        std::vector<std::string> pictures;
        const TnrFrameReport& report = runner.lastFrame();
        if (dump &&
            (!dumpFramePictures(dumpDir, index, runner.handle(), report, dumped, pictures, err) ||
             !motion.add(index, report, err))) {
          fail(err + " (log: " + logPath + ")");
          break;
        }
        pending[static_cast<size_t>(index) % pending.size()] = {index, report, ms};
        recordable = static_cast<size_t>(index) + 1;
        // A stop asked for during the frame takes effect once it is written whole.
        if (StopSignals::requested()) break;
      }
      // The library shuts down while the writer threads finish the last frames: they read only
      // the share frames, which stay until runner.finish(). A failed write is told first.
      std::string stopErr;
      const auto s1 = std::chrono::steady_clock::now();
      const bool stopped = runner.stopLibrary(stopErr);
      io.libraryStopSeconds = secondsSince(s1);
      {
        std::string e;
        const auto w0 = std::chrono::steady_clock::now();
        const bool written = behind.waitWritten(submitted, e);
        io.outputWaitMs += msSince(w0);
        if (!written && status == kExitOk) fail(e + " (log: " + logPath + ")");
        record(behind.written());
      }
      if (!stopped && status == kExitOk) fail(stopErr + " (log: " + logPath + ")");
      std::string motionErr;
      if (!motion.close(motionErr) && status == kExitOk) fail(motionErr);
      ahead.stop();
      behind.finish();
      io.loopMs = msSince(loopStart) - io.libraryStopSeconds * 1000;
      endStart = std::chrono::steady_clock::now();
      io.readMs = ahead.readMs();
      io.storeMs = ahead.convertMs();
      io.takeMs = behind.convertMs();
      io.writeMs = behind.writeMs();
      if (got == ClipReader::Status::Error && status == kExitOk) {
        fail(err + "; the " + std::to_string(stats.frames()) + " frames before it are in " + out);
      }
    }
    // The reader may be filling a share frame still: it stops before the frames go.
    ahead.stop();
    progress.done();
    if (!runner.finish(err) && status == kExitOk) fail(err + " (log: " + logPath + ")");
  }
  if ((!writer.close(err) || !statsCsv.close(err) || !log.flush(err)) && status == kExitOk) {
    fail(err);
  }
  io.endSeconds = secondsSince(endStart);
  if (StopSignals::requested() && status == kExitOk) {
    reportError(kName, "interrupted after " + std::to_string(stats.frames()) +
                           " frames; they are in " + out);
    status = kExitInterrupted;
  }
  FILE* term = toStdout ? stderr : log.terminal();
  const std::string kind = isRaw ? nerktool::rawFormatName(raw.format)
                                 : "y4m " + std::to_string(reader.bitDepth()) + "-bit";
  std::fprintf(term, "nerk-tnr denoise: %s -> %s, %dx%d %s\n", in.c_str(), out.c_str(),
               reader.width(), reader.height(), kind.c_str());
  stats.print(term, elapsed());
  if (stats.frames() > 0) io.print(term, stats.frames());
  std::fprintf(term, "log             %s (%d error lines)\n", logPath.c_str(), log.errorLines());
  if ((std::fflush(term) != 0 || std::ferror(term)) && status == kExitOk) {
    reportError(kName, "cannot write the summary to standard output");
    status = kExitFailed;
  }
  log.close();
  return status;
}

}  // namespace nerktnr
