// Nearest, row-pair bilinear, bicubic, two-plane 4:2:0 and conversion resizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dru_resize.h"
#include "dru_resize_methods.h"
#include "plane_fixture.h"

namespace {

using nerktest::describe;
using nerktest::Plane;

// Checks the nearest, row-pair, bicubic, two-plane and converting resizes on small images whose
// results can be worked out by hand or by a short formula. Some tests go through druResize with a
// method number, while others call a method's own function to reach its row range and error codes
// directly. Besides the pixels, many check that rows outside the range and the slack after each
// row stay untouched. Here, reducing 4 columns to 2 puts the outputs at source 0.5 and 2.5, and
// each tie takes the right neighbour.
TEST(ResizeNearest, HalfWeightsGoRight) {
  Plane s(4, 1, 4), d(2, 1, 2);
  const uint8_t px[] = {10, 20, 30, 40};
  std::copy(px, px + 4, s.row(0));
  druImage si = describe(9, 4, 1, &s), di = describe(9, 2, 1, &d);
  ASSERT_EQ(druResize(&si, &di, 3, nullptr), 0);
  EXPECT_EQ(d.row(0)[0], 20);
  EXPECT_EQ(d.row(0)[1], 40);
  EXPECT_TRUE(d.slackUntouched());
}

TEST(ResizeNearest, TwoPlaneRowsAreLoweredToEvenAndChromaHalved) {
  std::mt19937 rng(5);
  Plane sy(8, 8, 8), suv(8, 4, 8), dy(8, 8, 8), duv(8, 4, 8);
  sy.randomize(rng);
  suv.randomize(rng);
  druImage si = describe(17, 8, 8, &sy, &suv), di = describe(17, 8, 8, &dy, &duv);
  // Rows 1..3 are lowered to 0..2 for luma and halved to 0..1 for chroma. Luma row 2 is therefore
  // not written although it was requested. The size does not change, so the written rows are plain
  // copies.
  ASSERT_EQ(druResizeNearest(nullptr, &si, &di, 1, 3), 0);
  for (int r = 0; r < 8; ++r) {
    if (r < 2) {
      EXPECT_EQ(0, std::memcmp(dy.row(r), sy.row(r), 8)) << r;
    } else {
      EXPECT_TRUE(dy.rowUntouched(r)) << r;
    }
  }
  EXPECT_EQ(0, std::memcmp(duv.row(0), suv.row(0), 8));
  for (int r = 1; r < 4; ++r) EXPECT_TRUE(duv.rowUntouched(r)) << r;
  // Wrong arguments and formats.
  EXPECT_EQ(druResizeNearest(nullptr, &si, &di, 0, 9), 3);
  EXPECT_EQ(druResizeNearest(nullptr, nullptr, &di, 0, 2), 3);
  druImage other = si;
  other.format = 25;
  EXPECT_EQ(druResizeNearest(nullptr, &other, &di, 0, 2), 4);
}

// For an odd count the last pair starts one row early: 0..3 is handled as (0, 1) and (1, 2). Row 1
// is visited twice, so the callback must give the same result when repeated. A range of one row
// has nothing to overlap with and is visited once.
TEST(ResizeRowPair, OddRangeEndsWithAnOverlappingPair) {
  EXPECT_EQ(
      [] {
        std::vector<int> order;
        druForEachRowPair(0, 3, [&](int r) { order.push_back(r); });
        return order;
      }(),
      (std::vector<int>{0, 1, 1, 2}));
  std::vector<int> one;
  druForEachRowPair(4, 5, [&](int r) { one.push_back(r); });
  EXPECT_EQ(one, std::vector<int>{4});

  // 12-bit weights, no half-pixel offset along y, truncating: checked against the formula.
  std::mt19937 rng(9);
  const int sw = 13, sh = 11, dw = 7, dh = 6;
  Plane s(sw, sh, sw + 3), d(dw, dh, dw + 2);
  s.randomize(rng);
  druImage si = describe(9, sw, sh, &s), di = describe(9, dw, dh, &d);
  // Three rows make the real resize run through the overlapping pair too.
  ASSERT_EQ(druResizeRows(&si, &di, 4, 0, 3, nullptr), 0);
  // For x = 0 the centre c is 13 / 7 * 0.5 = 0.929, so the left column is 0, the right one is
  // int(1.429) = 1 and the weight is int(0.429 * 4096) = 1755. At the last column the right
  // neighbour is held at sw - 1.
  auto horiz = [&](int y, int x) {
    const float c = static_cast<float>(sw) / dw * (x + 0.5f), dd = c - 0.5f;
    const int l = static_cast<int>(std::max(dd, 0.f));
    const int rr = static_cast<int>(std::min<float>(sw - 1, c + 0.5f));
    const int w = static_cast<int>(std::fabs(dd - l) * 4096);
    return static_cast<uint32_t>((4096 - w) * s.row(y)[l] + w * s.row(y)[rr]);
  };
  for (int r = 0; r < 3; ++r) {
    // Row 1 lies at 10 / 6 = 1.667, which blends source rows 1 and 2 with a = 2730.
    const float y = static_cast<float>(r) * (sh - 1) / dh;
    const int t = std::min(static_cast<int>(y), sh - 1),
              b = std::min(static_cast<int>(y + 1), sh - 1);
    const uint32_t a = static_cast<uint32_t>(std::fabs(y - t) * 4096);
    for (int x = 0; x < dw; ++x) {
      // Two 12-bit weights scale the value by 2^24, hence the shift. The largest sum, 255 * 2^24,
      // still fits uint32_t, and no rounding term is added.
      ASSERT_EQ(d.row(r)[x], (horiz(t, x) * (4096 - a) + horiz(b, x) * a) >> 24) << r << "," << x;
    }
  }
  for (int r = 3; r < dh; ++r) EXPECT_TRUE(d.rowUntouched(r)) << r;
}

TEST(ResizeBicubic, ZeroFractionsReproduceTheSource) {
  std::mt19937 rng(2);
  Plane s(10, 9, 12), d(10, 9, 12);
  s.randomize(rng);
  druImage si = describe(9, 10, 9, &s), di = describe(9, 10, 9, &d);
  ASSERT_EQ(druResize(&si, &di, 7, nullptr), 0);
  // Inner positions have fraction 0 (weights 0, 2048, 0, 0); the borders take row / column 1
  // and srcLen - 3.
  auto srcIndex = [](int i, int n) { return std::min(std::max(i, 1), n - 3); };
  // With 10 columns, column 0 reads source column 1, and columns 8 and 9 read column 7. With 9
  // rows the last source row read is 6.
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 10; ++x) {
      ASSERT_EQ(d.row(y)[x], s.row(srcIndex(y, 9))[srcIndex(x, 10)]) << x << "," << y;
    }
  }
}

TEST(ResizeBicubic, OvershootNextToAStepWraps) {
  Plane s(8, 8, 8), d(16, 8, 16);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) s.row(y)[x] = x < 4 ? 0 : 255;
  }
  druImage si = describe(9, 8, 8, &s), di = describe(9, 16, 8, &d);
  ASSERT_EQ(druResize(&si, &di, 7, nullptr), 0);
  // Column 6 lies at source 2.75: its negative lobe on the 255 side gives a negative sum, kept
  // as its low 8 bits instead of 0. Column 9 (source 4.25) overshoots 255 and wraps low.
  for (int y = 0; y < 8; ++y) {
    // A sum of -18, for instance, is stored as 238 and one of 273 as 17. The bounds of 200 and 50
    // tell this wrapping from clamping, which would give 0 and 255. Columns 0 and 15 are far
    // enough from the step to see a single value.
    EXPECT_GT(d.row(y)[6], 200) << y;
    EXPECT_LT(d.row(y)[9], 50) << y;
    EXPECT_EQ(d.row(y)[0], 0);
    EXPECT_EQ(d.row(y)[15], 255);
  }
}

TEST(ResizeBicubic, InvalidInputHasItsOwnCode) {
  Plane s(8, 8, 8), d(8, 8, 8);
  druImage ok = describe(9, 8, 8, &s), di = describe(9, 8, 8, &d);
  // A size of 3 is one short of the four taps that the bicubic kernel needs in each direction.
  druImage narrow = describe(9, 3, 8, &s), low = describe(9, 8, 3, &s);
  druImage noData = ok;
  noData.data[0] = nullptr;
  druImage zero = di;
  zero.width = 0;
  for (const druImage* bad : {&narrow, &low, &noData}) {
    EXPECT_EQ(druResizeBicubic(nullptr, bad, &di, 0, 8), -1000004);
  }
  EXPECT_EQ(druResizeBicubic(nullptr, &ok, &zero, 0, 8), -1000004);
  // The entry passes the bicubic code on unchanged and does not turn it into the general code 3.
  EXPECT_EQ(druResizeRows(&narrow, &di, 7, 0, 8, nullptr), -1000004);  // through the dispatch
  EXPECT_TRUE(d.slackUntouched());
  for (int r = 0; r < 8; ++r) EXPECT_TRUE(d.rowUntouched(r));
}

// Sizes are those of the luma plane and must be even. The names may hold spaces because they
// appear only in failure messages, not as test names.
struct NvCase {
  const char* name;
  int sw, sh, dw, dh;
};

TEST(ResizeNv, EveryRatioPathWritesBothPlanes) {
  const NvCase cases[] = {{"2x down", 64, 32, 32, 16},
                          {"4x down", 128, 64, 32, 16},
                          {"2x up", 16, 8, 32, 16},
                          {"4x up", 16, 8, 64, 32},
                          {"general", 40, 20, 24, 12}};
  for (const NvCase& c : cases) {
    // A chroma row holds sw / 2 pairs of two bytes, so it is as wide in bytes as a luma row, with
    // half as many rows.
    Plane sy(c.sw, c.sh, c.sw), suv(c.sw, c.sh / 2, c.sw);
    Plane dy(c.dw, c.dh, c.dw + 4), duv(c.dw, c.dh / 2, c.dw + 4);
    // Each channel is constant, so averaging with weights that sum to one must return it exactly,
    // and one expectation serves all the ratios. Mixing the two chroma channels would show at
    // once: the mean of 30 and 200 is 115.
    for (int r = 0; r < c.sh; ++r) std::memset(sy.row(r), 77, c.sw);
    for (int r = 0; r < c.sh / 2; ++r) {
      for (int x = 0; x < c.sw; ++x) suv.row(r)[x] = x % 2 ? 200 : 30;
    }
    druImage si = describe(18, c.sw, c.sh, &sy, &suv), di = describe(18, c.dw, c.dh, &dy, &duv);
    ASSERT_EQ(druResize(&si, &di, 2, nullptr), 0) << c.name;
    for (int r = 0; r < c.dh; ++r) {
      for (int x = 0; x < c.dw; ++x) ASSERT_EQ(dy.row(r)[x], 77) << c.name << " " << x << "," << r;
    }
    for (int r = 0; r < c.dh / 2; ++r) {
      for (int x = 0; x < c.dw; ++x) {
        ASSERT_EQ(duv.row(r)[x], x % 2 ? 200 : 30) << c.name << " pair " << x << "," << r;
      }
    }
    EXPECT_TRUE(dy.slackUntouched()) << c.name;
    EXPECT_TRUE(duv.slackUntouched()) << c.name;
  }
}

TEST(ResizeNv, ExactReductionsAverageEachChromaChannel) {
  std::mt19937 rng(4);
  Plane sy(64, 32, 64), suv(64, 16, 64), dy(32, 16, 32), duv(32, 8, 32);
  sy.randomize(rng);
  suv.randomize(rng);
  druImage si = describe(17, 64, 32, &sy, &suv), di = describe(17, 32, 16, &dy, &duv);
  ASSERT_EQ(druResizeNv(nullptr, &si, &di, 0, 16), 0);
  for (int r = 0; r < 8; ++r) {
    for (int x = 0; x < 16; ++x) {
      for (int k = 0; k < 2; ++k) {
        // Pairs are interleaved, so the same channel of the next pair lies 2 bytes further on. For
        // x = 3, k = 1 the sum takes bytes 13 and 15 of two rows and goes to byte 7.
        const int sum = suv.row(2 * r)[4 * x + k] + suv.row(2 * r)[4 * x + 2 + k] +
                        suv.row(2 * r + 1)[4 * x + k] + suv.row(2 * r + 1)[4 * x + 2 + k];
        ASSERT_EQ(duv.row(r)[2 * x + k], (sum + 2) >> 2) << x << "," << r << " channel " << k;
      }
    }
  }
}

TEST(ResizeNv, RefusesOddSizesAndMissingPlanes) {
  Plane sy(16, 8, 16), suv(16, 4, 16), dy(4, 4, 4), duv(4, 2, 4);
  druImage si = describe(17, 16, 8, &sy, &suv);
  // Each refused call has a single thing wrong: an odd destination width here, then a missing
  // chroma plane, then an odd source height.
  druImage odd = describe(17, 3, 4, &dy, &duv);
  EXPECT_EQ(druResizeNv(nullptr, &si, &odd, 0, 4), 3);
  druImage noChroma = describe(17, 4, 4, &dy);
  EXPECT_EQ(druResizeNv(nullptr, &si, &noChroma, 0, 4), 3);
  druImage oddSrc = describe(17, 16, 7, &sy, &suv);
  druImage ok = describe(17, 4, 4, &dy, &duv);
  EXPECT_EQ(druResizeNv(nullptr, &oddSrc, &ok, 0, 4), 3);
  for (int r = 0; r < 4; ++r) EXPECT_TRUE(dy.rowUntouched(r));
}

TEST(ResizeConvert, FourChannelsBecomeThreeInReversedOrder) {
  Plane s(4 * 5, 3, 4 * 5), d(3 * 5, 3, 3 * 5 + 1);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      // The values differ between the channels of a pixel and stay below 256, with a maximum of 30
      // + 4 + 100 = 134. Pixel (2, 1) holds 52, 62, 72, 82 and must become 72, 62, 52, with the
      // fourth channel dropped.
      for (int k = 0; k < 4; ++k) s.row(y)[4 * x + k] = static_cast<uint8_t>(10 * k + x + 50 * y);
    }
  }
  druImage si = describe(7, 5, 3, &s), di = describe(1, 5, 3, &d);
  // Equal sizes leave nothing to interpolate, so the test sees the channel order alone.
  ASSERT_EQ(druResize(&si, &di, 2, nullptr), 0);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(d.row(y)[3 * x + k], s.row(y)[4 * x + 2 - k]) << x << "," << y << "," << k;
      }
    }
  }
  EXPECT_TRUE(d.slackUntouched());
}

}  // namespace
