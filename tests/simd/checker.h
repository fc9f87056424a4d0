// A small checker in the manner of dav1d's checkasm: every vector routine is run against its
// plain C++ reference on random contents and on sizes around every block and tail boundary,
// in buffers padded with guard bytes, and (with --bench) timed against it.
//
// A check is a function registered with SIMD_CHECK(name). It builds its inputs, runs both
// routines and reports each comparison with ctx.expect(...). On x86-64 the hand-written AVX2
// copies run where the processor has AVX2; a routine without such a copy is compared with what
// the build selected (the reference), so the comparison still runs and guards still catch
// out-of-bounds writes.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace simdcheck {

class Context {
 public:
  Context(uint32_t seed, bool bench) : rng_(seed), bench_(bench) {}

  std::mt19937& rng() { return rng_; }
  bool bench() const { return bench_; }

  // Records one comparison; on failure prints the check, routine and parameters.
  bool expect(bool ok, const char* routine, const std::string& params) {
    ++checks_;
    if (!ok) {
      ++failures_;
      std::printf("FAIL %s: %s [%s]\n", current_.c_str(), routine, params.c_str());
    }
    return ok;
  }

  // Times fn (median of a few runs of `reps` calls), in nanoseconds per call.
  double timeNs(const std::function<void()>& fn, int reps = 16) {
    std::vector<double> runs;
    for (int r = 0; r < 5; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < reps; ++i) fn();
      auto t1 = std::chrono::steady_clock::now();
      runs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / reps);
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
  }

  // With --bench: prints reference time / vector time for one routine.
  void benchPair(const char* routine, const std::function<void()>& ref,
                 const std::function<void()>& vec) {
    if (!bench_) return;
    double tr = timeNs(ref), tv = timeNs(vec);
    std::printf("  %-40s ref %10.0f ns  simd %10.0f ns  x%.2f\n", routine, tr, tv,
                tv > 0 ? tr / tv : 0.0);
  }

  void begin(const std::string& name) { current_ = name; }
  int failures() const { return failures_; }
  int checks() const { return checks_; }

 private:
  std::mt19937 rng_;
  bool bench_;
  std::string current_;
  int failures_ = 0;
  int checks_ = 0;
};

// Fill patterns that exercise saturation and rounding edges besides random data.
enum class Pattern { kRandom, kZero, kMax, kAlternating };
constexpr Pattern kAllPatterns[] = {Pattern::kRandom, Pattern::kZero, Pattern::kMax,
                                    Pattern::kAlternating};

template <typename T>
void fill(T* p, size_t n, Pattern pat, std::mt19937& rng, T maxValue) {
  std::uniform_int_distribution<uint64_t> d(0, static_cast<uint64_t>(maxValue));
  for (size_t i = 0; i < n; ++i) {
    switch (pat) {
      case Pattern::kRandom:
        p[i] = static_cast<T>(d(rng));
        break;
      case Pattern::kZero:
        p[i] = 0;
        break;
      case Pattern::kMax:
        p[i] = maxValue;
        break;
      case Pattern::kAlternating:
        p[i] = (i & 1) ? maxValue : 0;
        break;
    }
  }
}

// A 2-D buffer of rows x stride elements with guard bytes on both sides of the whole block.
// Everything outside the rows x width rectangle that a routine must not write (the row slack
// and the guards) can be checked with untouchedOutside().
template <typename T>
class GuardedPlane {
 public:
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kGuardByte = 0xA5;

  GuardedPlane(int width, int rows, int strideElems)
      : width_(width),
        rows_(rows),
        stride_(strideElems),
        bytes_(kGuard * 2 + sizeof(T) * static_cast<size_t>(strideElems) * rows, kGuardByte) {}

  T* data() { return reinterpret_cast<T*>(bytes_.data() + kGuard); }
  const T* data() const { return reinterpret_cast<const T*>(bytes_.data() + kGuard); }
  int width() const { return width_; }
  int rows() const { return rows_; }
  int stride() const { return stride_; }  // in elements
  T* row(int r) { return data() + static_cast<size_t>(r) * stride_; }

  // Fills the visible rectangle with a pattern; the slack keeps the guard byte.
  void fill(Pattern pat, std::mt19937& rng, T maxValue) {
    for (int r = 0; r < rows_; ++r) simdcheck::fill(row(r), width_, pat, rng, maxValue);
  }

  // True when the guards and the slack between width and stride still hold the guard byte.
  bool untouchedOutside() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (bytes_[i] != kGuardByte || bytes_[bytes_.size() - 1 - i] != kGuardByte) return false;
    }
    const uint8_t* base = bytes_.data() + kGuard;
    for (int r = 0; r < rows_; ++r) {
      for (size_t b = sizeof(T) * width_; b < sizeof(T) * stride_; ++b) {
        if (base[sizeof(T) * static_cast<size_t>(stride_) * r + b] != kGuardByte) return false;
      }
    }
    return true;
  }

  bool sameRectangle(const GuardedPlane& o) const {
    if (o.width_ != width_ || o.rows_ != rows_) return false;
    for (int r = 0; r < rows_; ++r) {
      if (std::memcmp(data() + static_cast<size_t>(r) * stride_,
                      o.data() + static_cast<size_t>(r) * o.stride_, sizeof(T) * width_) != 0) {
        return false;
      }
    }
    return true;
  }

 private:
  int width_, rows_, stride_;
  std::vector<uint8_t> bytes_;
};

// Widths around every multiple of `block` up to a few blocks, odd widths and a frame width.
inline std::vector<int> boundaryWidths(int block, int frameWidth) {
  std::vector<int> w = {1, 2, 3};
  for (int k = 1; k <= 4; ++k) {
    for (int d = -1; d <= 1; ++d) {
      if (k * block + d > 0) w.push_back(k * block + d);
    }
  }
  w.push_back(7 * block + 5);
  w.push_back(frameWidth);
  return w;
}

using CheckFn = void (*)(Context&);
struct Registrar {
  Registrar(const char* name, CheckFn fn);
};

}  // namespace simdcheck

#define SIMD_CHECK(name)                                        \
  static void name(::simdcheck::Context& ctx);                  \
  static ::simdcheck::Registrar name##_registrar(#name, &name); \
  static void name(::simdcheck::Context& ctx)
