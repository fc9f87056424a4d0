/*
 * Checks the conversion between planar frames, with separate Y, U and V, and semi-planar frames,
 * whose chroma is one interleaved plane. Wide semi-planar samples sit in the top bits of 16, so
 * the single-sample shifts are tested first, then the chroma order, then whole round trips. The
 * last test covers refusals: odd sizes, depths that do not fit, and planes with a missing sample.
 */
#include "frame_convert.h"

#include <gtest/gtest.h>

namespace {

using nerktool::PlanarFrame;
using nerktool::SemiPlanarFrame;

// One counter runs on through all three planes. As 37 is odd, values under an all-ones mask repeat
// only after 2^depth samples. The 10x6 frame has 60 + 15 + 15 = 90 samples, all different even at
// 8 bits, so a swapped or shifted plane shows up.
PlanarFrame counting(int w, int h, int depth) {
  PlanarFrame f;
  f.allocate(w, h, depth);
  uint16_t n = 0;
  const auto mask = static_cast<uint16_t>(f.maxValue());
  for (auto* plane : {&f.y, &f.u, &f.v}) {
    for (auto& s : *plane) s = static_cast<uint16_t>((n++ * 37u) & mask);
  }
  return f;
}

TEST(FrameConvert, MsbAlignmentIsExactlyUndoneAndRoundsBetweenSteps) {
  for (int depth : {10, 12}) {
    for (unsigned v = 0; v < (1u << depth); ++v) {
      const auto up = nerktool::toMsbAligned(static_cast<uint16_t>(v), depth);
      ASSERT_EQ(up >> (16 - depth), v);
      ASSERT_EQ(up & ((1u << (16 - depth)) - 1), 0u);
      ASSERT_EQ(nerktool::fromMsbAligned(up, depth), v) << depth << "-bit " << v;
    }
  }
  struct Case {
    uint16_t in;
    int depth;
    uint16_t out;
  };
  // 10-bit: one step is 64; the half step rounds up, the top is held at 1023.
  for (const Case& c :
       {Case{31, 10, 0}, Case{32, 10, 1}, Case{64 + 95, 10, 2}, Case{0xFFFF, 10, 1023},
        Case{0xFFE0, 10, 1023}, Case{0xFFDF, 10, 1023}, Case{0xFF9F, 10, 1022},
        Case{0xFFA0, 10, 1023}, Case{0xFFFF, 16, 0xFFFF}, Case{0x80, 8, 1}}) {
    // At 10 bits, 159 gives (159 + 32) / 64, cut to 2. 0xFFA0 is exactly 1022.5 steps and rounds
    // up to 1023, while 0xFF9F, one less, stays at 1022. 0xFFFF would round to 1024 and must be
    // held. At 16 bits a step is 1, so nothing changes.
    EXPECT_EQ(nerktool::fromMsbAligned(c.in, c.depth), c.out) << c.in << " at " << c.depth;
  }
}

TEST(FrameConvert, ChromaIsInterleavedUThenV) {
  PlanarFrame p = counting(4, 2, 8);
  p.u = {1, 2};
  p.v = {101, 102};
  SemiPlanarFrame sp;
  std::string err;
  ASSERT_TRUE(nerktool::planarToSemiPlanar(p, false, sp, err)) << err;
  EXPECT_FALSE(sp.wide);
  EXPECT_EQ(sp.y, p.y);
  EXPECT_EQ(sp.uv, (std::vector<uint16_t>{1, 101, 2, 102}));
  // Only the declared depth changes; the samples, at most 255, are valid at 10 bits too. The wide
  // form then shifts them by 16 - 10 = 6 bits, so 101 becomes 6464.
  p.bitDepth = 10;
  ASSERT_TRUE(nerktool::planarToSemiPlanar(p, true, sp, err)) << err;
  EXPECT_TRUE(sp.wide);
  EXPECT_EQ(sp.uv, (std::vector<uint16_t>{1 << 6, 101 << 6, 2 << 6, 102 << 6}));
  EXPECT_EQ(sp.y[3], p.y[3] << 6);
}

TEST(FrameConvert, RoundTripsEveryDepthAndWidth) {
  std::string err;
  for (int depth : {8, 10, 12, 16}) {
    for (bool wide : {false, true}) {
      // Samples deeper than 8 bits are refused in the narrow form, so there is no round trip to
      // test.
      if (!wide && depth != 8) continue;
      const PlanarFrame p = counting(10, 6, depth);
      SemiPlanarFrame sp;
      ASSERT_TRUE(nerktool::planarToSemiPlanar(p, wide, sp, err)) << err;
      PlanarFrame back;
      ASSERT_TRUE(nerktool::semiPlanarToPlanar(sp, depth, back, err)) << err;
      EXPECT_EQ(back.bitDepth, depth);
      EXPECT_EQ(back.y, p.y) << depth << (wide ? " wide" : "");
      EXPECT_EQ(back.u, p.u) << depth;
      EXPECT_EQ(back.v, p.v) << depth;
    }
  }
}

TEST(FrameConvert, RefusesSizesAndDepthsTheLayoutCannotHold) {
  std::string err;
  SemiPlanarFrame sp;
  EXPECT_FALSE(nerktool::planarToSemiPlanar(counting(5, 4, 8), false, sp, err));
  EXPECT_NE(err.find("must be even"), std::string::npos) << err;
  EXPECT_FALSE(nerktool::planarToSemiPlanar(counting(4, 3, 8), false, sp, err));
  EXPECT_FALSE(nerktool::planarToSemiPlanar(counting(4, 4, 10), false, sp, err));
  EXPECT_NE(err.find("10-bit samples cannot go into 8-bit"), std::string::npos) << err;
  auto broken = counting(4, 4, 8);
  broken.u.pop_back();
  EXPECT_FALSE(nerktool::planarToSemiPlanar(broken, false, sp, err));

  // Starts again from a valid frame so that each refusal below has a single cause: first the wrong
  // depth, then a chroma plane of 7 samples where 4x4 needs 8.
  ASSERT_TRUE(nerktool::planarToSemiPlanar(counting(4, 4, 8), false, sp, err));
  PlanarFrame back;
  EXPECT_FALSE(nerktool::semiPlanarToPlanar(sp, 10, back, err));
  sp.uv.pop_back();
  EXPECT_FALSE(nerktool::semiPlanarToPlanar(sp, 8, back, err));
}

}  // namespace
