// The y4m I/O of nerk-tnr denoise on its own, one frame per iteration: reading a frame from a
// file (in the page cache) into a share-buffer frame of the library's layout, and from another
// share-buffer frame back to a file. Arguments: the sample depth of the clip (8 or 10) and the
// path: 0 through the tools' frame containers (Y4mReader::read, planarToSemiPlanar,
// ShareFrame::store, then load, semiPlanarToPlanar, Y4mWriter::write: the steps denoise took
// before it read straight into share buffers), 1 straight between the file's bytes and the share
// buffers (readFrame, y4mSamplesToRows, then rowsToY4mSamples, writeFrame: what denoise does on
// its reader and writer threads). Counters are milliseconds per frame: in_ms from the file into
// the source frame, out_ms from the destination frame to the file, read_ms and write_ms the
// system calls' share of them (path 1). The clip and the output live in $TMPDIR (default /tmp);
// TMPDIR=/dev/shm keeps the disk out of it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "frame_convert.h"
#include "share_frame.h"
#include "y4m_io.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kClipFrames = 8;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string tempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// A clip of random samples of the depth, written once per depth and removed at exit.
const std::string& clipPath(int depth) {
  static std::string paths[17];
  std::string& path = paths[depth];
  if (!path.empty()) return path;
  path = tempDir() + "/bench_tool_io_" + std::to_string(::getpid()) + "_" + std::to_string(depth) +
         ".y4m";
  nerktool::Y4mHeader h;
  h.width = kWidth;
  h.height = kHeight;
  h.bitDepth = depth;
  nerktool::Y4mWriter w;
  std::string err;
  nerktool::PlanarFrame f;
  f.allocate(kWidth, kHeight, depth);
  std::mt19937 rng(static_cast<uint32_t>(depth));
  bool ok = w.open(path, h, err);
  for (int i = 0; ok && i < kClipFrames; ++i) {
    for (auto* plane : {&f.y, &f.u, &f.v}) {
      for (auto& s : *plane) s = static_cast<uint16_t>(rng() & static_cast<unsigned>(f.maxValue()));
    }
    ok = w.write(f, err);
  }
  if (!ok || !w.close(err)) {
    std::fprintf(stderr, "bench_tool_io: %s\n", err.c_str());
    std::exit(1);
  }
  std::atexit([] {
    for (const auto& p : paths) {
      if (!p.empty()) std::remove(p.c_str());
    }
  });
  return path;
}

void BM_DenoiseY4mIo(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const bool direct = state.range(1) == 1;
  const std::string& in = clipPath(depth);
  const std::string out = tempDir() + "/bench_tool_io_out_" + std::to_string(::getpid()) + ".y4m";
  nerktool::ShareAllocator alloc;
  std::string err;
  const nerktool::ShareGeometry g{kWidth, kHeight, depth > 8};
  auto src = nerktool::ShareFrame::create(alloc, g, nerktool::ShareLayout::OneBuffer, err);
  auto dst = nerktool::ShareFrame::create(alloc, g, nerktool::ShareLayout::OneBuffer, err);
  if (!src || !dst) {
    state.SkipWithError(err.c_str());
    return;
  }
  nerktool::Y4mReader reader;
  nerktool::Y4mWriter writer;
  nerktool::PlanarFrame planarIn, planarOut;
  nerktool::SemiPlanarFrame semiIn, semiOut;
  double inMs = 0, outMs = 0, readMs = 0, writeMs = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    // The clip is read again from its start and the output made again after each pass.
    if (frames % kClipFrames == 0) {
      state.PauseTiming();
      std::string e;
      if (!reader.open(in, e) || !writer.open(out, reader.header(), e)) {
        state.SkipWithError(e.c_str());
        state.ResumeTiming();
        break;
      }
      state.ResumeTiming();
    }
    auto t0 = Clock::now();
    bool ok = true;
    if (direct) {
      ok = reader.readFrame(err) == nerktool::Y4mReader::Status::Frame;
      readMs += msSince(t0);
      const nerktool::ShareFrame::CpuAccess access(*src);
      nerktool::y4mSamplesToRows(reader.frameData(), depth, src->rows());
    } else {
      ok = reader.read(planarIn, err) == nerktool::Y4mReader::Status::Frame &&
           nerktool::planarToSemiPlanar(planarIn, depth > 8, semiIn, err) &&
           src->store(semiIn, err);
    }
    inMs += msSince(t0);
    t0 = Clock::now();
    if (direct) {
      {
        const nerktool::ShareFrame::CpuAccess access(*dst);
        nerktool::rowsToY4mSamples(dst->rows(), depth, writer.frameData());
      }
      const auto w0 = Clock::now();
      ok = ok && writer.writeFrame(err);
      writeMs += msSince(w0);
    } else {
      dst->load(semiOut);
      ok = ok && nerktool::semiPlanarToPlanar(semiOut, depth, planarOut, err) &&
           writer.write(planarOut, err);
    }
    outMs += msSince(t0);
    ++frames;
    if (!ok) {
      state.SkipWithError(err.c_str());
      break;
    }
    if (frames % kClipFrames == 0) {
      state.PauseTiming();
      ok = writer.close(err);
      state.ResumeTiming();
      if (!ok) {
        state.SkipWithError(err.c_str());
        break;
      }
    }
  }
  std::string ignored;
  writer.close(ignored);
  std::remove(out.c_str());
  const double n = frames > 0 ? static_cast<double>(frames) : 1;
  state.counters["in_ms"] = inMs / n;
  state.counters["out_ms"] = outMs / n;
  state.counters["frame_ms"] = (inMs + outMs) / n;
  if (direct) {
    state.counters["read_ms"] = readMs / n;
    state.counters["write_ms"] = writeMs / n;
  }
  state.SetBytesProcessed(frames * static_cast<int64_t>(reader.frameSize()) * 2);
}

}  // namespace

BENCHMARK(BM_DenoiseY4mIo)
    ->ArgNames({"depth", "direct"})
    ->ArgsProduct({{8, 10}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

BENCHMARK_MAIN();
