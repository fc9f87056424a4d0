// Plane copy: row ranges, strides, the 4:2:0 row rounding and refusals.
#include <gtest/gtest.h>

#include <random>

#include "dru_copy.h"
#include "log_capture.h"
#include "plane_fixture.h"

namespace {

using nerktest::describe;
using nerktest::LogCapture;
using nerktest::Plane;

// Rows of 13 bytes sit in strides of 16 and 21, leaving 3 and 8 slack bytes. A copy that moved
// whole strides would overwrite the destination's slack, and one that used a single stride for
// both planes would misplace every row after the first.
TEST(PlaneCopy, FullCopyKeepsSlackOnBothSides) {
  std::mt19937 rng(1);
  Plane s(13, 7, 16), d(13, 7, 21);
  s.randomize(rng);
  druImage src = describe(9, 13, 7, &s), dst = describe(9, 13, 7, &d);
  ASSERT_EQ(druImageCopy(&dst, &src), 0);
  for (int r = 0; r < 7; ++r) EXPECT_EQ(std::memcmp(d.row(r), s.row(r), 13), 0) << r;
  EXPECT_TRUE(d.slackUntouched());
  EXPECT_TRUE(s.slackUntouched());
}

// One range request and the rows it should really copy. The two ranges differ where the copy
// rounds rows.
struct RowCase {
  const char* name;
  uint32_t format;
  int32_t rowBytes;  // width x channels x bytes per channel
  int32_t width;
  int32_t first, end;
  int32_t lumaFirst, lumaEnd;  // rows expected to be copied
};

class PlaneCopyRowsTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(PlaneCopyRowsTest, CopiesOnlyTheRange) {
  const RowCase& c = GetParam();
  const int32_t h = 8;
  std::mt19937 rng(2);
  // Unequal padding of 3 and 5 bytes exposes a mix-up of the source and destination strides.
  Plane s(c.rowBytes, h, c.rowBytes + 3), d(c.rowBytes, h, c.rowBytes + 5);
  // Half as many rows, each c.width bytes long, because the two chroma samples of a pair share a
  // row. Other formats get no chroma plane in their descriptors, so dc must then stay untouched.
  Plane sc(c.width, h / 2, c.width + 1), dc(c.width, h / 2, c.width + 2);
  s.randomize(rng);
  sc.randomize(rng);
  const bool nv21 = c.format == 18;
  druImage src = describe(c.format, c.width, h, &s, nv21 ? &sc : nullptr);
  druImage dst = describe(c.format, c.width, h, &d, nv21 ? &dc : nullptr);
  ASSERT_EQ(druImageCopyRows(&dst, &src, c.first, c.end), 0);
  for (int r = 0; r < h; ++r) {
    // For the empty range both bounds are 0, so every row must be untouched.
    if (r >= c.lumaFirst && r < c.lumaEnd) {
      EXPECT_EQ(std::memcmp(d.row(r), s.row(r), c.rowBytes), 0) << "row " << r;
    } else {
      EXPECT_TRUE(d.rowUntouched(r)) << "row " << r;
    }
  }
  EXPECT_TRUE(d.slackUntouched());
  for (int r = 0; r < h / 2; ++r) {
    // Luma rows 2 to 6 correspond to chroma rows 1 to 3, end excluded.
    if (nv21 && r >= c.lumaFirst / 2 && r < c.lumaEnd / 2) {
      EXPECT_EQ(std::memcmp(dc.row(r), sc.row(r), c.width), 0) << "chroma row " << r;
    } else {
      EXPECT_TRUE(dc.rowUntouched(r)) << "chroma row " << r;
    }
  }
}

// Nv21OddRangeRaised asks for rows 1 to 5 and gets 2 to 6: both bounds go up to the next even
// number, so row 1 is left out and row 5 is copied. U8EmptyRange succeeds without copying. In
// S16RowBytes ten pixels of two bytes make 20 bytes a row.
INSTANTIATE_TEST_SUITE_P(Cases, PlaneCopyRowsTest,
                         ::testing::Values(RowCase{"U8Middle", 9, 10, 10, 3, 6, 3, 6},
                                           RowCase{"U8EmptyRange", 9, 10, 10, 4, 4, 0, 0},
                                           RowCase{"Nv21OddRangeRaised", 18, 10, 10, 1, 5, 2, 6},
                                           RowCase{"Nv21EvenRange", 18, 10, 10, 2, 8, 2, 8},
                                           RowCase{"S16RowBytes", 22, 20, 10, 0, 8, 0, 8},
                                           RowCase{"F32RowBytes", 25, 40, 10, 1, 2, 1, 2},
                                           RowCase{"U64RowBytes", 26, 24, 3, 0, 8, 0, 8},
                                           RowCase{"ThreeChannel", 1, 15, 5, 0, 8, 0, 8},
                                           RowCase{"ChromaPairs", 41, 10, 5, 0, 8, 0, 8},
                                           RowCase{"FourChannelU16", 52, 24, 3, 7, 8, 7, 8}),
                         [](const auto& p) { return std::string(p.param.name); });

// All six strides are picked so that no plane has the same one in source and destination, which
// catches a plane copied with another plane's stride.
TEST(PlaneCopy, ThreeFullPlanesEachWithItsStrides) {
  std::mt19937 rng(3);
  Plane s0(6, 4, 6), s1(6, 4, 9), s2(6, 4, 7), d0(6, 4, 8), d1(6, 4, 6), d2(6, 4, 11);
  for (Plane* p : {&s0, &s1, &s2}) p->randomize(rng);
  druImage src = describe(19, 6, 4, &s0, &s1, &s2), dst = describe(19, 6, 4, &d0, &d1, &d2);
  ASSERT_EQ(druImageCopy(&dst, &src), 0);
  Plane* sp[3] = {&s0, &s1, &s2};
  Plane* dp[3] = {&d0, &d1, &d2};
  for (int p = 0; p < 3; ++p) {
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(std::memcmp(dp[p]->row(r), sp[p]->row(r), 6), 0) << p << "/" << r;
    }
    EXPECT_TRUE(dp[p]->slackUntouched()) << p;
  }
}

// Bad arguments give 3, without a log line and without writing to the destination.
TEST(PlaneCopy, Refusals) {
  Plane s(8, 4, 8), d(8, 4, 8);
  druImage src = describe(9, 8, 4, &s), dst = describe(9, 8, 4, &d);
  LogCapture cap;
  EXPECT_EQ(druImageCopyRows(&dst, &src, 0, 5), 3);  // past the source height
  EXPECT_EQ(druImageCopyRows(&dst, &src, -1, 2), 3);
  EXPECT_EQ(druImageCopyRows(nullptr, &src, 0, 4), 3);
  EXPECT_EQ(druImageCopyRows(&dst, nullptr, 0, 4), 3);
  druImage noData = dst;
  noData.data[0] = nullptr;
  EXPECT_EQ(druImageCopy(&noData, &src), 3);
  // Copying needs equal heights: 3 rows against 4 is refused, although the destination is the
  // smaller one.
  druImage otherHeight = describe(9, 8, 3, &d);
  EXPECT_EQ(druImageCopy(&otherHeight, &src), 3);
  druImage s16 = describe(22, 4, 4, &s), u16 = describe(24, 4, 4, &d);
  EXPECT_EQ(druImageCopy(&u16, &s16), 3);  // same size, different formats
  druImage s19 = describe(19, 8, 4, &s), d19 = describe(19, 8, 4, &d);
  EXPECT_EQ(druImageCopy(&d19, &s19), 3);  // planes 1 and 2 missing
  EXPECT_TRUE(cap.lines().empty());
  // The first and last rows stand in for the whole plane: no refused call may have started
  // copying.
  EXPECT_TRUE(d.rowUntouched(0) && d.rowUntouched(3));
}

// An unsupported format gives 4 and one log line, unlike the silent 3 for bad arguments. The row
// bounds are checked first, so the range has to be valid to reach this refusal.
TEST(PlaneCopy, UncopyableFormatsLogAfterRowRounding) {
  for (uint32_t format : {17u, 8u, 4u}) {
    Plane s(16, 4, 16), d(16, 4, 16);
    Plane c(16, 4, 16);
    // Source and destination share the chroma plane, which does no harm as these formats are
    // refused before any copying.
    druImage src = describe(format, 16, 4, &s, &c, &c);
    druImage dst = describe(format, 16, 4, &d, &c, &c);
    LogCapture cap;
    // endRow 3 is raised to 4 for 4:2:0 formats, which still passes; 4 is then refused.
    EXPECT_EQ(druImageCopyRows(&dst, &src, 1, 3), 4) << format;
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u) << format;
    EXPECT_EQ(lines[0].tag, "LOG_DBG");
    EXPECT_NE(lines[0].text.find("dru_copy.cpp"), std::string::npos);
    EXPECT_NE(lines[0].text.find(" ret=4\n"), std::string::npos);
    EXPECT_TRUE(d.rowUntouched(1));
  }
}

}  // namespace
