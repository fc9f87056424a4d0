// Resize and copy of frame-sized 8-bit planes, each next to a plain memcpy. Counters:
// bytes_per_second of the destination; "vs_memcpy", the time of the routine over the time of
// copying its destination bytes; and "vs_memcpy_src", the time over that of copying its source
// plane (what a reduction has to read). Both memcpy times are measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "dru_copy.h"
#include "dru_resize.h"

namespace {

struct Frame {
  Frame(int w, int h) : bytes(static_cast<size_t>(w) * h) {
    std::mt19937 rng(static_cast<uint32_t>(w * 31 + h));
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    std::memset(&img, 0, sizeof img);
    img.format = 9;
    img.width = w;
    img.height = h;
    img.data[0] = bytes.data();
    img.stride[0] = w;
  }
  std::vector<uint8_t> bytes;
  druImage img;
};

// Seconds per memcpy of n bytes between two buffers, median of a few timed batches.
double memcpySeconds(size_t n) {
  std::vector<uint8_t> a(n, 1), b(n, 2);
  std::vector<double> runs;
  for (int r = 0; r < 7; ++r) {
    const int reps = 20;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) {
      std::memcpy(b.data(), a.data(), n);
      benchmark::DoNotOptimize(b.data());
      benchmark::ClobberMemory();
    }
    auto t1 = std::chrono::steady_clock::now();
    runs.push_back(std::chrono::duration<double>(t1 - t0).count() / reps);
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

void report(benchmark::State& state, size_t dstBytes, size_t srcBytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(dstBytes));
  state.counters["memcpy_us"] = memcpySeconds(dstBytes) * 1e6;
  // Divides the routine's time per iteration by the memcpy time of the same bytes.
  state.counters["vs_memcpy"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * memcpySeconds(dstBytes),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["vs_memcpy_src"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * memcpySeconds(srcBytes),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void resizeBench(benchmark::State& state, int method) {
  const int sw = static_cast<int>(state.range(0)), sh = static_cast<int>(state.range(1));
  const int dw = static_cast<int>(state.range(2)), dh = static_cast<int>(state.range(3));
  Frame src(sw, sh), dst(dw, dh);
  for (auto _ : state) {
    const int32_t ret = druResize(&src.img, &dst.img, method, nullptr);
    if (ret != 0) state.SkipWithError("resize failed");
    benchmark::DoNotOptimize(dst.bytes.data());
  }
  report(state, dst.bytes.size(), src.bytes.size());
}

void BM_ResizeBilinear(benchmark::State& state) { resizeBench(state, 2); }
void BM_ResizeArea(benchmark::State& state) { resizeBench(state, 5); }

void BM_Copy(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Frame src(w, h), dst(w, h);
  for (auto _ : state) {
    if (druImageCopy(&dst.img, &src.img) != 0) state.SkipWithError("copy failed");
    benchmark::DoNotOptimize(dst.bytes.data());
  }
  report(state, dst.bytes.size(), src.bytes.size());
}

void BM_Memcpy(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0)) * static_cast<size_t>(state.range(1));
  std::vector<uint8_t> a(n, 1), b(n, 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

}  // namespace

// Source width, height, destination width, height.
BENCHMARK(BM_ResizeBilinear)
    ->ArgNames({"sw", "sh", "dw", "dh"})
    ->Args({1920, 1080, 960, 540})  // 2x reduction
    ->Args({3840, 2160, 1920, 1080})
    ->Args({1920, 1080, 480, 270})  // 4x reduction
    ->Args({3840, 2160, 960, 540})
    ->Args({480, 270, 960, 540})  // 2x enlargement
    ->Args({960, 540, 1920, 1080})
    ->Args({240, 135, 960, 540})  // 4x enlargement
    ->Args({480, 270, 1920, 1080})
    ->Args({1920, 1080, 1280, 720})  // general step
    ->Args({1280, 720, 960, 540})
    ->Args({960, 540, 1920, 1080 - 2})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResizeArea)
    ->ArgNames({"sw", "sh", "dw", "dh"})
    ->Args({1920, 1080, 960, 540})   // 2 x 2 means
    ->Args({2880, 1620, 960, 540})   // 3 x 3 means
    ->Args({3840, 2160, 960, 540})   // 4 x 4 means
    ->Args({1920, 1080, 384, 216})   // 5 x 5 means
    ->Args({1920, 1080, 640, 540})   // 3 x 2 means
    ->Args({1920, 1080, 1280, 720})  // weighted tables
    ->Args({1280, 720, 960, 540})
    ->Args({960, 540, 1920, 1080})  // enlargement
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Copy)
    ->ArgNames({"w", "h"})
    ->Args({960, 540})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)
    ->ArgNames({"w", "h"})
    ->Args({960, 540})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
