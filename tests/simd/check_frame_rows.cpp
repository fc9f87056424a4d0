// Frame row routines (halving and plane copies): the build's version against the reference on
// widths around every 16-sample block and tail, odd widths and heights, and a full frame.
#include <string>

#include "checker.h"
#include "frame_rows.h"

namespace {

using simdcheck::GuardedPlane;
using simdcheck::Pattern;

// Passed to boundaryWidths, which yields 1 to 3, then one below, at and one above 16, 32, 48 and
// 64, then 7 * 16 + 5 = 117 and the frame width. A tail of 15 samples, an exact block and a block
// plus one sample are thus all run.
constexpr int kBlock = 16;
constexpr int kFrameWidth = 1920, kFrameHeight = 1080;
// Odd counts matter to halving, whose output has (rows + 1) / 2 rows: 1, 2, 3 and 5 source rows
// give 1, 1, 2 and 3, so the last row of an odd plane has no partner below it.
constexpr int kRowCounts[] = {1, 2, 3, 5};

std::string params(int width, int rows, Pattern pat) {
  return "width " + std::to_string(width) + " rows " + std::to_string(rows) + " pattern " +
         std::to_string(static_cast<int>(pat));
}

template <typename T>
T maxSample() {
  // The ~ operator promotes a narrow T to int, so ~T(0) is -1; the cast back makes it 255 for
  // uint8_t and 65535 for uint16_t.
  return static_cast<T>(~T(0));
}

// Halving: both versions write into guarded planes whose slack must stay untouched.
template <typename T, typename Fn>
void checkHalve(simdcheck::Context& ctx, const char* routine, Fn vec, Fn ref) {
  auto run = [&](int width, int rows, Pattern pat) {
    // The stride exceeds the width, so a routine that steps by the width goes wrong from the
    // second row on.
    GuardedPlane<T> src(width, rows, width + 5);
    src.fill(pat, ctx.rng(), maxSample<T>());
    // Rounds up: width 17 with 5 rows gives a 9 x 3 output.
    const int outW = (width + 1) / 2, outR = (rows + 1) / 2;
    GuardedPlane<uint8_t> a(outW, outR, outW + 3), b(outW, outR, outW + 3);
    ref(src.data(), src.stride(), a.data(), a.stride(), width, rows);
    vec(src.data(), src.stride(), b.data(), b.stride(), width, rows);
    // Wrong samples and stray writes are reported apart; " guard" in the failure text marks the
    // second kind.
    ctx.expect(a.sameRectangle(b), routine, params(width, rows, pat));
    ctx.expect(b.untouchedOutside(), routine, params(width, rows, pat) + " guard");
  };
  for (int width : simdcheck::boundaryWidths(kBlock, kFrameWidth)) {
    for (int rows : kRowCounts) {
      for (Pattern pat : simdcheck::kAllPatterns) run(width, rows, pat);
    }
  }
  // 1921 x 7 makes both sides odd at frame size, for an output of 961 x 4.
  run(kFrameWidth + 1, 7, Pattern::kRandom);
  run(kFrameWidth, kFrameHeight, Pattern::kRandom);

  GuardedPlane<T> src(kFrameWidth, kFrameHeight, kFrameWidth);
  // Filled even without --bench, when benchPair returns at once, so the generator advances equally
  // and later draws from it are the same either way.
  src.fill(Pattern::kRandom, ctx.rng(), maxSample<T>());
  GuardedPlane<uint8_t> dst(kFrameWidth / 2, kFrameHeight / 2, kFrameWidth / 2);
  ctx.benchPair(
      routine,
      [&] { ref(src.data(), src.stride(), dst.data(), dst.stride(), kFrameWidth, kFrameHeight); },
      [&] { vec(src.data(), src.stride(), dst.data(), dst.stride(), kFrameWidth, kFrameHeight); });
}

// One-destination copies.
template <typename T, typename Fn>
void checkCopy(simdcheck::Context& ctx, const char* routine, Fn vec) {
  auto run = [&](int width, int rows, Pattern pat) {
    GuardedPlane<T> src(width, rows, width + 9);
    src.fill(pat, ctx.rng(), maxSample<T>());
    GuardedPlane<T> dst(width, rows, width + 4);
    vec(src.data(), src.stride(), dst.data(), dst.stride(), width, rows);
    // A copy needs no reference run: the source rectangle is the expected result. The destination
    // starts as guard bytes, so a skipped sample shows up against the zero and maximum patterns.
    ctx.expect(dst.sameRectangle(src), routine, params(width, rows, pat));
    ctx.expect(dst.untouchedOutside(), routine, params(width, rows, pat) + " guard");
  };
  for (int width : simdcheck::boundaryWidths(kBlock, kFrameWidth)) {
    for (int rows : kRowCounts) {
      for (Pattern pat : simdcheck::kAllPatterns) run(width, rows, pat);
    }
  }
  run(kFrameWidth, kFrameHeight, Pattern::kRandom);
}

// Two-destination copies: both destinations receive the rectangle, with different steps.
template <typename T, typename Fn>
void checkCopy2(simdcheck::Context& ctx, const char* routine, Fn vec) {
  auto run = [&](int width, int rows, Pattern pat) {
    GuardedPlane<T> src(width, rows, width + 9);
    src.fill(pat, ctx.rng(), maxSample<T>());
    // With slack of 4 and 17 elements, a routine that used one stride for both destinations would
    // misplace the rows after the first.
    GuardedPlane<T> d0(width, rows, width + 4), d1(width, rows, width + 17);
    vec(src.data(), src.stride(), d0.data(), d0.stride(), d1.data(), d1.stride(), width, rows);
    const std::string p = params(width, rows, pat);
    ctx.expect(d0.sameRectangle(src) && d1.sameRectangle(src), routine, p);
    ctx.expect(d0.untouchedOutside() && d1.untouchedOutside(), routine, p + " guard");
  };
  for (int width : simdcheck::boundaryWidths(kBlock, kFrameWidth)) {
    for (int rows : kRowCounts) {
      for (Pattern pat : simdcheck::kAllPatterns) run(width, rows, pat);
    }
  }
  run(kFrameWidth, kFrameHeight, Pattern::kRandom);
}

// vec comes before ref here, while benchPair takes the reference first. Both have type Fn, so
// swapped arguments would still compile and merely invert the printed ratio.
template <typename T, typename Fn>
void benchCopy(simdcheck::Context& ctx, const char* routine, Fn vec, Fn ref) {
  GuardedPlane<T> src(kFrameWidth, kFrameHeight, kFrameWidth);
  src.fill(Pattern::kRandom, ctx.rng(), maxSample<T>());
  GuardedPlane<T> dst(kFrameWidth, kFrameHeight, kFrameWidth);
  ctx.benchPair(
      routine,
      [&] { ref(src.data(), src.stride(), dst.data(), dst.stride(), kFrameWidth, kFrameHeight); },
      [&] { vec(src.data(), src.stride(), dst.data(), dst.stride(), kFrameWidth, kFrameHeight); });
}

template <typename T, typename Fn>
void benchCopy2(simdcheck::Context& ctx, const char* routine, Fn vec, Fn ref) {
  GuardedPlane<T> src(kFrameWidth, kFrameHeight, kFrameWidth);
  src.fill(Pattern::kRandom, ctx.rng(), maxSample<T>());
  GuardedPlane<T> d0(kFrameWidth, kFrameHeight, kFrameWidth),
      d1(kFrameWidth, kFrameHeight, kFrameWidth);
  auto call = [&](Fn fn) {
    fn(src.data(), src.stride(), d0.data(), d0.stride(), d1.data(), d1.stride(), kFrameWidth,
       kFrameHeight);
  };
  ctx.benchPair(
      routine, [&] { call(ref); }, [&] { call(vec); });
}

}  // namespace

// SIMD_CHECK supplies the ctx parameter and a static Registrar, so nothing in this file calls the
// check. The source type has to be spelled out because it cannot be deduced from the routine
// pointers.
SIMD_CHECK(frame_rows_halve_u16) {
  checkHalve<uint16_t>(ctx, "halveRowsU16", &frame_rows::halveRowsU16,
                       &frame_rows::ref::halveRowsU16);
}

SIMD_CHECK(frame_rows_halve_u8) {
  checkHalve<uint8_t>(ctx, "halveRowsU8", &frame_rows::halveRowsU8, &frame_rows::ref::halveRowsU8);
}

SIMD_CHECK(frame_rows_copy_u16) {
  // Correctness is judged against the source; the reference routine comes in only for the timing
  // that follows.
  checkCopy<uint16_t>(ctx, "copyRowsU16", &frame_rows::copyRowsU16);
  benchCopy<uint16_t>(ctx, "copyRowsU16", &frame_rows::copyRowsU16, &frame_rows::ref::copyRowsU16);
}

SIMD_CHECK(frame_rows_copy_u8) {
  checkCopy<uint8_t>(ctx, "copyRowsU8", &frame_rows::copyRowsU8);
  benchCopy<uint8_t>(ctx, "copyRowsU8", &frame_rows::copyRowsU8, &frame_rows::ref::copyRowsU8);
}

SIMD_CHECK(frame_rows_copy2_u16) {
  checkCopy2<uint16_t>(ctx, "copyRows2U16", &frame_rows::copyRows2U16);
  benchCopy2<uint16_t>(ctx, "copyRows2U16", &frame_rows::copyRows2U16,
                       &frame_rows::ref::copyRows2U16);
}

SIMD_CHECK(frame_rows_copy2_u8) {
  checkCopy2<uint8_t>(ctx, "copyRows2U8", &frame_rows::copyRows2U8);
  benchCopy2<uint8_t>(ctx, "copyRows2U8", &frame_rows::copyRows2U8, &frame_rows::ref::copyRows2U8);
}
