// Generic bilinear resize: the general step and the exact-ratio paths against models of their
// formulas, the other element types, and destination row ranges.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dru_resize.h"
#include "dru_resize_bilinear_fast.h"
#include "resize_fixture.h"

namespace {

using nerktest::firstDifference;
using nerktest::randomImage;
using nerktest::TypedPlane;

// Feeds random and hand-built images through druResize and druResizeRows and compares the result
// element by element with model functions that compute the same formulas plainly. For one-channel
// 8-bit input each case names the model its size ratio should follow, so a size on the wrong side
// of a path's limit is compared with the right formula. The row-range tests use a full resize as
// the reference for a partial one. The remaining tests repeat the general comparison for other
// element types, values at the type's limits and misaligned strides.
enum class Model { kGeneral, kHalve, kQuarter, kDouble, kQuadruple };

// The sizes must fit the model: halve and quarter take the source alone, so dw and dh have to be
// exactly the size that the model produces. The name becomes part of the test name, so it must be
// unique and hold only letters, digits or underscores.
struct U8Case {
  const char* name;
  int sw, sh, dw, dh;
  Model model;
};

// The general case leaves the switch by break and reaches the bilinear model below. There is no
// default label, so a compiler that warns about unhandled enumerators can point here when a model
// is added.
model::Img<uint8_t> expected(const U8Case& c, const model::Img<uint8_t>& s) {
  switch (c.model) {
    case Model::kHalve:
      return model::halve(s);
    case Model::kQuarter:
      return model::quarter(s);
    case Model::kDouble:
      return model::enlarge(s, &model::double1d, 2);
    case Model::kQuadruple:
      return model::enlarge(s, &model::quadruple1d, 4);
    case Model::kGeneral:
      break;
  }
  return model::bilinear(s, c.dw, c.dh);
}

class BilinearU8Test : public ::testing::TestWithParam<U8Case> {};

TEST_P(BilinearU8Test, MatchesTheModelOfItsPath) {
  const U8Case& c = GetParam();
  // The seed depends only on the case, so a failing case sees the same image on every run.
  std::mt19937 rng(c.sw * 7919 + c.dh);
  const model::Img<uint8_t> s = randomImage<uint8_t>(c.sw, c.sh, 1, rng);
  // The slack of 3 and 7 elements makes both strides differ from the widths and from each other.
  // For 16 to 8 columns they are 19 and 15 bytes, so code that steps by width, or by the other
  // image's stride, reads or writes the wrong place.
  TypedPlane<uint8_t> src(c.sw, c.sh, 1, 3), dst(c.dw, c.dh, 1, 7);
  src.load(s);
  druImage si = src.image(9), di = dst.image(9);
  ASSERT_EQ(druResize(&si, &di, 2, nullptr), 0);
  const long diff = firstDifference(dst.read(), expected(c, s));
  // With one channel the index is y * dw + x, so 645 at width 320 means x 5, y 2. A size mismatch
  // is reported as index 0 and so also prints as x 0, y 0.
  EXPECT_EQ(diff, -1) << "first difference at x " << diff % c.dw << ", y " << diff / c.dw;
  // Catches a path that writes past the last column, which the pixel comparison cannot see because
  // read() copies only the visible part of each row.
  EXPECT_TRUE(dst.plane.slackUntouched());
}

// Several entries come in pairs around a width limit: a source 16 wide is expected to follow the
// halving model and one 14 wide the general one, and enlargements change over between 8 and 7.
// HalveOddTail makes 25 columns, which is no multiple of 8, so columns are left over after whole
// groups. Keep both sides of a limit when changing the table.
INSTANTIATE_TEST_SUITE_P(
    Cases, BilinearU8Test,
    ::testing::Values(U8Case{"Halve640x480", 640, 480, 320, 240, Model::kHalve},
                      U8Case{"Halve16x16", 16, 16, 8, 8, Model::kHalve},
                      U8Case{"HalveOddTail", 50, 6, 25, 3, Model::kHalve},
                      U8Case{"Halve14NotWiderThan15IsGeneral", 14, 14, 7, 7, Model::kGeneral},
                      U8Case{"Quarter640x480", 640, 480, 160, 120, Model::kQuarter},
                      U8Case{"Quarter16x8", 16, 8, 4, 2, Model::kQuarter},
                      U8Case{"Quarter12IsGeneral", 12, 12, 3, 3, Model::kGeneral},
                      U8Case{"Double8x8", 8, 8, 16, 16, Model::kDouble},
                      U8Case{"Double37x5", 37, 5, 74, 10, Model::kDouble},
                      U8Case{"Double33x1", 33, 1, 66, 2, Model::kDouble},
                      U8Case{"Double7IsGeneral", 7, 7, 14, 14, Model::kGeneral},
                      U8Case{"Quadruple8x3", 8, 3, 32, 12, Model::kQuadruple},
                      U8Case{"Quadruple21x9", 21, 9, 84, 36, Model::kQuadruple},
                      U8Case{"Quadruple7IsGeneral", 7, 7, 28, 28, Model::kGeneral},
                      U8Case{"HalveOnlyOneDirectionIsGeneral", 32, 20, 16, 20, Model::kGeneral},
                      U8Case{"Reduce640To300", 640, 480, 300, 200, Model::kGeneral},
                      U8Case{"Enlarge30To71", 30, 20, 71, 45, Model::kGeneral},
                      U8Case{"OneColumn", 1, 9, 1, 4, Model::kGeneral},
                      U8Case{"ToOnePixel", 9, 9, 1, 1, Model::kGeneral}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(BilinearU8, EdgeCasesOfTheExactRatioPaths) {
  // 2 x 2 blocks of 1, 2 / 3, 4 give (1 + 2 + 3 + 4 + 2) >> 2 = 3; the central 2 x 2 of a 4 x 4
  // block gives (1 + 2 + 3 + 4) >> 2 = 2.
  TypedPlane<uint8_t> src(640, 480, 1), half(320, 240, 1), quarter(160, 120, 1);
  // The pattern repeats every two pixels in both directions, so each aligned 2 x 2 block holds 1,
  // 2, 3, 4. The central 2 x 2 of a 4 x 4 block holds the same values in the order 4, 3, 2, 1.
  // Both sums are 10, and only the rounding term separates the expected 3 from 2.
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x)
      src.plane.row(y)[x] = static_cast<uint8_t>(1 + (x & 1) + 2 * (y & 1));
  }
  druImage si = src.image(9), hi = half.image(9), qi = quarter.image(9);
  ASSERT_EQ(druResize(&si, &hi, 2, nullptr), 0);
  ASSERT_EQ(druResize(&si, &qi, 2, nullptr), 0);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) ASSERT_EQ(half.plane.row(y)[x], 3) << x << "," << y;
  }
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 160; ++x) ASSERT_EQ(quarter.plane.row(y)[x], 2) << x << "," << y;
  }
}

// The 4x enlargement's row and column routines against (v * a + (8 - v) * b + 4) >> 3 for every
// pair of bytes, so no rounding corner of their arithmetic is left to chance.
TEST(BilinearU8, QuadrupleTapsOfEveryBytePair) {
  // The source has one element more than the 131072 columns passed on, because each column is
  // blended with its right neighbour and the last one needs a neighbour too.
  constexpr int kPairs = 256 * 256;
  std::vector<uint8_t> a(kPairs), b(kPairs), src(2 * kPairs + 1, 0);
  // The low byte of i goes to a and the high byte to b, so each pair occurs exactly once: i = 515
  // gives a = 3, b = 2. Interleaving them in src makes the same pair neighbours for the column
  // routine.
  for (int i = 0; i < kPairs; ++i) {
    a[i] = static_cast<uint8_t>(i & 255);
    b[i] = static_cast<uint8_t>(i >> 8);
    src[2 * i] = a[i];
    src[2 * i + 1] = b[i];
  }
  // Weights are eighths and the 4 rounds to nearest: p = 10, q = 20, v = 7 gives (70 + 20 + 4) >>
  // 3 = 11.
  auto tap = [](int p, int q, int v) { return (v * p + (8 - v) * q + 4) >> 3; };
  std::vector<uint8_t> rows[4];
  uint8_t* out[4];
  for (int k = 0; k < 4; ++k) {
    // The vectors get their full size before their data pointers are taken; resizing one later
    // could leave its entry in out dangling.
    rows[k].assign(kPairs, 0);
    out[k] = rows[k].data();
  }
  druUpscale4BlendQuadU8(a.data(), b.data(), out, kPairs);
  // Each source column yields four output columns, hence 4 * 131072 bytes.
  std::vector<uint8_t> span(4 * (2 * kPairs), 0);
  dru_bilinear_fast::ref::druUpscale4SpanU8(src.data(), span.data(), 2 * kPairs);
  for (int i = 0; i < kPairs; ++i) {
    for (int k = 0; k < 4; ++k) {
      // The weight of a falls as 7, 5, 3, 1 over the four outputs, so output 0 lies nearest to a
      // and output 3 nearest to b.
      const int v = 7 - 2 * k;
      ASSERT_EQ(rows[k][i], tap(a[i], b[i], v)) << "row " << k << " pair " << i;
      // Source column 2i holds a[i] and column 2i + 1 holds b[i].
      ASSERT_EQ(span[4 * (2 * i) + k], tap(a[i], b[i], v)) << "column " << k << " pair " << i;
    }
  }
}

// The 4x reduction and the enlargements round differently from the general step, so a path
// taken by mistake shows up in the model comparison above. (For an exact halving both reduce
// to (sum + 2) >> 2 of the 2 x 2 block.) This pins that premise.
TEST(BilinearU8, GeneralStepDiffersFromTheExactRatioModels) {
  std::mt19937 rng(5);
  const model::Img<uint8_t> s = randomImage<uint8_t>(32, 32, 1, rng);
  // The sizes asked of the bilinear model must equal those of the other model. firstDifference
  // returns 0 for unequal element counts, which the EXPECT_NE lines below would accept as a
  // difference without comparing a single pixel.
  EXPECT_EQ(firstDifference(model::bilinear(s, 16, 16), model::halve(s)), -1);
  EXPECT_NE(firstDifference(model::bilinear(s, 8, 8), model::quarter(s)), -1);
  EXPECT_NE(firstDifference(model::bilinear(s, 64, 64), model::enlarge(s, &model::double1d, 2)),
            -1);
  EXPECT_NE(
      firstDifference(model::bilinear(s, 128, 128), model::enlarge(s, &model::quadruple1d, 4)), -1);
}

// Ranges are half open: first is included and end is not. The requested and written ranges differ
// where a path handles rows in groups.
struct StripeCase {
  const char* name;
  int sw, sh, dw, dh;
  int first, end;                // requested
  int writtenFirst, writtenEnd;  // rows expected to be written
};

class BilinearStripeTest : public ::testing::TestWithParam<StripeCase> {};

TEST_P(BilinearStripeTest, WritesOnlyTheLoweredRange) {
  const StripeCase& c = GetParam();
  std::mt19937 rng(11);
  const model::Img<uint8_t> s = randomImage<uint8_t>(c.sw, c.sh, 1, rng);
  TypedPlane<uint8_t> src(c.sw, c.sh, 1), full(c.dw, c.dh, 1), part(c.dw, c.dh, 1);
  src.load(s);
  druImage si = src.image(9), fi = full.image(9), pi = part.image(9);
  // The full resize is the reference, so this test checks which rows a range writes and that they
  // match, and leaves the formula itself to the model tests.
  ASSERT_EQ(druResize(&si, &fi, 2, nullptr), 0);
  ASSERT_EQ(druResizeRows(&si, &pi, 2, c.first, c.end, nullptr), 0);
  for (int y = 0; y < c.dh; ++y) {
    if (y >= c.writtenFirst && y < c.writtenEnd) {
      EXPECT_EQ(std::memcmp(part.plane.row(y), full.plane.row(y), c.dw), 0) << "row " << y;
    } else {
      // Rows outside the written range must keep their initial fill, including requested rows that
      // the lowering dropped.
      EXPECT_TRUE(part.plane.rowUntouched(y)) << "row " << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BilinearStripeTest,
    ::testing::Values(StripeCase{"DoubleOneRowLowered", 16, 8, 32, 16, 3, 4, 2, 4},
                      StripeCase{"DoubleOddEndLowered", 16, 8, 32, 16, 2, 7, 2, 6},
                      StripeCase{"DoubleLastRows", 16, 8, 32, 16, 14, 16, 14, 16},
                      StripeCase{"QuadrupleLowered", 8, 4, 32, 16, 6, 11, 4, 8},
                      StripeCase{"HalveMiddle", 64, 32, 32, 16, 5, 9, 5, 9},
                      StripeCase{"GeneralMiddle", 40, 30, 17, 13, 3, 8, 3, 8},
                      StripeCase{"SameSizeCopiesRange", 20, 10, 20, 10, 4, 6, 4, 6}),
    [](const auto& p) { return std::string(p.param.name); });

// T and ch must describe the same pixel layout as format, because the planes are sized from T and
// ch while the library sees only the format. A failed ASSERT leaves just this helper, so the
// caller goes on with its next format.
template <typename T>
void checkMember(uint32_t format, int ch) {
  std::mt19937 rng(format * 31 + ch);
  // The sizes cover reduction, enlargement, exact halving, exact doubling and an unchanged size.
  // All of them are compared with the general model, even 8 x 8 to 16 x 16, where one-channel
  // 8-bit images follow the doubling model instead.
  const int sizes[][4] = {
      {19, 11, 7, 5}, {7, 5, 19, 11}, {16, 16, 8, 8}, {8, 8, 16, 16}, {10, 3, 10, 3}};
  for (const auto& sz : sizes) {
    const model::Img<T> s = randomImage<T>(sz[0], sz[1], ch, rng);
    TypedPlane<T> src(sz[0], sz[1], ch), dst(sz[2], sz[3], ch);
    src.load(s);
    druImage si = src.image(format), di = dst.image(format);
    ASSERT_EQ(druResize(&si, &di, 2, nullptr), 0) << format;
    EXPECT_EQ(firstDifference(dst.read(), model::bilinear(s, sz[2], sz[3])), -1)
        << "format " << format << " " << sz[0] << "x" << sz[1] << " -> " << sz[2] << "x" << sz[3];
    EXPECT_TRUE(dst.plane.slackUntouched()) << format;
  }
}

// Each call ties a format number to its element type and channel count; format 54, for example, is
// stored as three uint16_t per pixel.
TEST(BilinearMembers, EveryElementTypeFollowsTheDocumentedArithmetic) {
  checkMember<uint8_t>(1, 3);
  checkMember<uint8_t>(2, 3);
  checkMember<uint8_t>(4, 4);
  checkMember<uint8_t>(7, 4);
  checkMember<int16_t>(22, 1);
  checkMember<uint16_t>(24, 1);
  checkMember<uint16_t>(52, 4);
  checkMember<uint16_t>(16387, 4);
  checkMember<uint16_t>(54, 3);
  checkMember<int32_t>(21, 1);
  checkMember<uint32_t>(23, 1);
  checkMember<int32_t>(38, 3);
  checkMember<int32_t>(39, 4);
}

TEST(BilinearMembers, ExtremeValuesStayInRange) {
  // A black/white checkerboard at the type's limits: every output is a convex mix of them.
  model::Img<int32_t> s(9, 9);
  // Direct neighbours differ by 2^32 - 1, which does not fit int32_t, so arithmetic that takes
  // their difference in 32 bits would overflow and miss the model.
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 9; ++x) {
      s.at(x, y) =
          ((x + y) & 1) ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
    }
  }
  TypedPlane<int32_t> src(9, 9, 1), dst(13, 6, 1);
  src.load(s);
  druImage si = src.image(21), di = dst.image(21);
  // Method 6 is used here instead of 2 and is held to the same bilinear model. Going from 9 x 9 to
  // 13 x 6 enlarges along x and reduces along y in one call.
  ASSERT_EQ(druResize(&si, &di, 6, nullptr), 0);
  EXPECT_EQ(firstDifference(dst.read(), model::bilinear(s, 13, 6)), -1);
}

TEST(BilinearMembers, MisalignedWideRowsAreRefused) {
  // The source stride is 19 bytes for rows of 18, so every second row starts at an odd offset,
  // which a two-byte element cannot use.
  nerktest::Plane s(2 * 9, 9, 2 * 9 + 1), d(2 * 5, 5, 2 * 5);
  druImage si = nerktest::describe(24, 9, 9, &s), di = nerktest::describe(24, 5, 5, &d);
  EXPECT_EQ(druResize(&si, &di, 2, nullptr), 3);  // odd source stride
  for (int y = 0; y < 5; ++y) EXPECT_TRUE(d.rowUntouched(y)) << y;
  // Only the descriptor changes. Nine rows at 18 bytes still fit the buffer made for 19, and the
  // second call shows that the stride alone caused the refusal. The untouched check has to come
  // before it, since this call writes the destination.
  si.stride[0] = 2 * 9;
  EXPECT_EQ(druResize(&si, &di, 2, nullptr), 0);
}

}  // namespace
