// Element-wise matrix operations on frame-sized u8 and f32 matrices, written in place into a
// destination of matching size and type. Counter bytes_per_second: destination bytes written.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "nerk_mat.h"

namespace {

// args() loops from kAdd through kCopyTo, so a new operation is run only if it sits between these
// two, and it needs its own case in BM_Mat. The reports show the number: op:3 is kScale.
enum Op { kAdd, kSub, kWeighted, kScale, kSetTo, kCopyTo };

void BM_Mat(benchmark::State& state) {
  const auto op = static_cast<Op>(state.range(0));
  const int32_t type = static_cast<int32_t>(state.range(1));
  const int32_t w = static_cast<int32_t>(state.range(2)), h = static_cast<int32_t>(state.range(3));
  nerkMat a(h, w, type), b(h, w, type), d(h, w, type);
  a.setTo(3);
  b.setTo(4);
  for (auto _ : state) {
    switch (op) {
      case kAdd:
        d = a + b;
        break;
      case kSub:
        d = a - b;
        break;
      case kWeighted:
        d = a * 0.5 + b * 0.25 + 1.0;
        break;
      case kScale:
        d = a * 0.5;
        break;
      case kSetTo:
        d.setTo(7);
        break;
      case kCopyTo:
        a.copyTo(d);
        break;
    }
    // Marks the destination as read, so the compiler can't drop the stores of repeated, identical
    // iterations.
    benchmark::DoNotOptimize(d.data);
    benchmark::ClobberMemory();
  }
  // Rows times the row step, so padding within the step would count as well.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(h) * d.step);
}

// Registers 6 operations x 2 types x 2 sizes = 24 runs, with arguments in the order BM_Mat reads
// them.
void args(benchmark::internal::Benchmark* b) {
  for (int op = kAdd; op <= kCopyTo; ++op) {
    for (int type : {kNerkMat8U, kNerkMat32F}) {
      b->Args({op, type, 960, 540});
      b->Args({op, type, 1920, 1080});
    }
  }
  b->ArgNames({"op", "type", "w", "h"});
  b->MinWarmUpTime(0.05);
}

BENCHMARK(BM_Mat)->Apply(args)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
