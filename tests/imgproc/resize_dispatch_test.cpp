// Resize entry: validation of descriptors and row ranges, and the dispatch by formats and method.
#include <gtest/gtest.h>

#include <string>

#include "dru_resize.h"
#include "log_capture.h"
#include "resize_fixture.h"

namespace {

using nerktest::describe;
using nerktest::LogCapture;
using nerktest::Plane;

// Checks what the resize entry returns, logs and leaves unwritten, mostly without looking at pixel
// values. Bad row ranges and bad descriptors must give code 3, leave a log line and not touch the
// destination. A table then sends one 16 x 16 to 8 x 8 resize through many pairs of formats and
// methods and compares the return code, the message on standard output and the planes written. The
// last test does check pixels, for a one-plane source resized into a two-plane destination.
TEST(ResizeEntry, InvalidRowRangesAreLoggedAndWriteNothing) {
  Plane s(32, 32, 32), d(16, 16, 16);
  druImage si = describe(9, 32, 32, &s), di = describe(9, 16, 16, &d);
  // In turn: first after end, end past the 16 rows, a negative first, and an empty range. The
  // empty range is refused like the others and does not count as a successful no-op.
  const int ranges[][2] = {{5, 3}, {0, 17}, {-1, 4}, {4, 4}};
  for (const auto& r : ranges) {
    // A new capture for each range keeps the count at exactly one line per call.
    LogCapture cap;
    EXPECT_EQ(druResizeRows(&si, &di, 2, r[0], r[1], nullptr), 3) << r[0] << "," << r[1];
    auto lines = cap.lines();
    // This must be an ASSERT, because the lines below index the first entry.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].tag, "LOG_DBG");
    EXPECT_NE(lines[0].text.find("dru_resize.cpp"), std::string::npos) << lines[0].text;
    EXPECT_NE(lines[0].text.find(" ret=3\n"), std::string::npos) << lines[0].text;
  }
  for (int y = 0; y < 16; ++y) EXPECT_TRUE(d.rowUntouched(y)) << y;
}

TEST(ResizeEntry, InvalidDescriptorsLogTheCheckAndTheCode) {
  Plane s(32, 32, 32), d(16, 16, 16);
  druImage si = describe(9, 32, 32, &s), di = describe(9, 16, 16, &d);
  // The change is made on a copy, so di stays valid for the null-source call further down.
  druImage noData = di;
  noData.data[0] = nullptr;
  LogCapture cap;
  EXPECT_EQ(druResize(&si, &noData, 2, nullptr), 3);
  EXPECT_TRUE(cap.contains("druImageCheck "));
  EXPECT_TRUE(cap.contains(" ret=3\n"));
  // A null descriptor gives the same code as a descriptor without data.
  EXPECT_EQ(druResize(nullptr, &di, 2, nullptr), 3);
  EXPECT_EQ(druResize(&si, nullptr, 2, nullptr), 3);
  // Without the clear, the line logged by the first call would satisfy the check after the area
  // call.
  cap.clear();
  EXPECT_EQ(druResize(&si, &noData, 5, nullptr), 3);  // area path: checked as well
  EXPECT_TRUE(cap.contains("druImageCheck "));
}

// Code 4 occurs with and without the printed line, so the two are expected separately. The last
// member defaults to false, which lets most entries leave it out.
struct DispatchCase {
  const char* name;
  uint32_t srcFormat, dstFormat;
  int32_t method;
  int32_t expected;
  bool unsupportedLine;      // "unsupported mode" on standard output
  bool chromaPlane = false;  // the path writes plane 1 (the 4:2:0 pair plane) as well
};

class ResizeDispatchTest : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(ResizeDispatchTest, Result) {
  const DispatchCase& c = GetParam();
  // 16 x 16 into 8 x 8: planes large enough for every format used here.
  Plane s0(16 * 16, 16, 16 * 16), s1(16 * 16, 16, 16 * 16), s2(16 * 16, 16, 16 * 16);
  // The rows allow 16 bytes per pixel, which format 39 with its four int32_t fills exactly: 8 * 16
  // = 128 bytes.
  Plane d0(8 * 16, 8, 8 * 16), d1(8 * 16, 8, 8 * 16), d2(8 * 16, 8, 8 * 16);
  std::mt19937 rng(11);
  for (Plane* p : {&s0, &s1, &s2}) p->randomize(rng);
  druImage si = describe(c.srcFormat, 16, 16, &s0, &s1, &s2);
  druImage di = describe(c.dstFormat, 8, 8, &d0, &d1, &d2);
  // Only one capture of standard output may be open at a time, so it is closed right after the
  // call and before any check can leave the test.
  testing::internal::CaptureStdout();
  const int32_t ret = druResize(&si, &di, c.method, nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ret, c.expected);
  EXPECT_EQ(out.find("unsupported mode") != std::string::npos, c.unsupportedLine) << out;
  // A refused call must leave plane 0 alone. After a success its values are not compared here.
  if (ret != 0) {
    for (int y = 0; y < 8; ++y) EXPECT_TRUE(d0.rowUntouched(y)) << y;
  }
  // An 8 x 8 image in 4:2:0 has 8 / 2 = 4 chroma rows, so rows 4 to 7 of plane 1 stay untouched
  // even for the composites. Plane 2 is handed over in each case and must never be written.
  for (int y = 0; y < 8; ++y) {
    // Only the 4:2:0 composites write a second plane: its 4 pair rows.
    EXPECT_EQ(d1.rowUntouched(y), !(c.chromaPlane && y < 4)) << y;
    EXPECT_TRUE(d2.rowUntouched(y)) << y;
  }
}

// Fields are source format, destination format, method, return code and whether the message is
// printed. The message is expected for pairs of different formats that have no conversion, such as
// 9 to 22. A method that a format lacks gives 4 silently, as does an unknown format, while the
// area method on format 22 gives 3. Method 42 succeeds on format 9, but method 0 on format 18 does
// not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResizeDispatchTest,
    ::testing::Values(
        DispatchCase{"U8Bilinear", 9, 9, 2, 0, false}, DispatchCase{"U8Method6", 9, 9, 6, 0, false},
        DispatchCase{"U8UnlistedMethodIsBilinear", 9, 9, 42, 0, false},
        DispatchCase{"U8Area", 9, 9, 5, 0, false}, DispatchCase{"U8Nearest", 9, 9, 3, 0, false},
        DispatchCase{"U8RowPair", 9, 9, 4, 0, false}, DispatchCase{"U8Bicubic", 9, 9, 7, 0, false},
        DispatchCase{"Float", 25, 25, 2, 4, false},
        DispatchCase{"AreaNeedsU8", 22, 22, 5, 3, false},
        DispatchCase{"Rgba4Nearest", 4, 4, 3, 4, false},
        DispatchCase{"Rgb3Bicubic", 1, 1, 7, 0, false},
        DispatchCase{"Rgb3Nearest", 1, 1, 3, 4, false},
        DispatchCase{"Rgb16Bicubic", 54, 54, 7, 0, false},
        DispatchCase{"Rgb16Nearest", 55, 55, 3, 4, false},
        DispatchCase{"U16Nearest", 24, 24, 3, 0, false},
        DispatchCase{"U8ToNv12RowPair", 9, 17, 4, 0, false},
        DispatchCase{"Nv12ToU8Nearest", 17, 9, 3, 0, false},
        DispatchCase{"S16Nearest", 22, 22, 3, 0, false},
        DispatchCase{"S16Bilinear", 22, 22, 2, 0, false},
        DispatchCase{"S32x4Bilinear", 39, 39, 2, 0, false},
        DispatchCase{"Nv21Composite", 18, 18, 2, 0, false, true},
        DispatchCase{"Nv21Method0", 18, 18, 0, 4, false},
        DispatchCase{"Nv16Bit", 8193, 8193, 2, 0, false, true},
        DispatchCase{"Nv16BitNearest", 8194, 8194, 3, 4, false},
        DispatchCase{"Nv21ToU8", 18, 9, 2, 0, false},
        DispatchCase{"Nv21ToU8Nearest", 18, 9, 3, 0, false},
        DispatchCase{"U8ToS16", 9, 22, 2, 4, true}, DispatchCase{"Nv12ToNv21", 17, 18, 2, 4, true},
        DispatchCase{"Rgba7ToRgb1", 7, 1, 2, 0, false},
        DispatchCase{"Rgb1ToRgba7", 1, 7, 2, 4, true}, DispatchCase{"S16ToU16", 22, 24, 2, 4, true},
        DispatchCase{"UnknownFormat", 3, 3, 2, 4, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ResizeDispatch, U8IntoTwoPlane420WritesOnlyTheLuma) {
  std::mt19937 rng(3);
  // The chroma plane has 4 rows of 16 bytes, half the luma's 8 rows. It is passed as valid memory,
  // so a stray write would show up as a touched row.
  Plane s(32, 16, 32), y(16, 8, 16), uv(16, 4, 16);
  s.randomize(rng);
  druImage si = describe(9, 32, 16, &s), di = describe(18, 16, 8, &y, &uv);
  ASSERT_EQ(druResize(&si, &di, 2, nullptr), 0);
  for (int r = 0; r < 4; ++r) EXPECT_TRUE(uv.rowUntouched(r)) << r;
  for (int r = 0; r < 8; ++r) {
    for (int x = 0; x < 16; ++x) {
      // 32 x 16 to 16 x 8 is an exact halving, so output (x, r) is the rounded mean of the 2 x 2
      // block at (2x, 2r): values 1, 2, 3, 4 give 12 >> 2 = 3.
      const int sum = s.row(2 * r)[2 * x] + s.row(2 * r)[2 * x + 1] + s.row(2 * r + 1)[2 * x] +
                      s.row(2 * r + 1)[2 * x + 1];
      ASSERT_EQ(y.row(r)[x], (sum + 2) >> 2) << x << "," << r;
    }
  }
}

}  // namespace
