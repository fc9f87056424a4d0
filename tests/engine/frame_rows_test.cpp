// Row routines of the CPU frame operations: halving arithmetic, odd sizes, strides and what
// is left untouched around the written rectangle.
#include "frame_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// The halving tests preset the whole 8-bit destination to this value and expect to find it again
// in every sample outside the output rectangle.
constexpr uint8_t kSentinel = 0xEE;

// A plane of rows x step samples, every sample preset to a sentinel.
template <typename T>
struct Plane {
  // Casting the row count first makes the multiplication run in size_t instead of int32_t.
  Plane(int32_t rows_, int32_t step_, T fillValue)
      : rows(rows_), step(step_), data(static_cast<size_t>(rows_) * step_, fillValue) {}
  // There is no range check. Column c may run up to step - 1, which is how the tests reach the
  // slack behind the last sample of a row.
  T& at(int32_t r, int32_t c) { return data[static_cast<size_t>(r) * step + c]; }
  int32_t rows, step;
  std::vector<T> data;
};

// Both depths keep their input as 16-bit numbers so that one table can hold all cases; the test
// narrows them to bytes when u16 is false.
struct HalveCase {
  std::string name;
  bool u16;
  int32_t width, rows;
  std::vector<uint16_t> src;      // rows x width, row-major
  std::vector<uint8_t> expected;  // ceil(rows/2) x ceil(width/2)
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const HalveCase& c, std::ostream* os) { *os << c.name; }

class HalveRows : public ::testing::TestWithParam<HalveCase> {};

TEST_P(HalveRows, GivesRoundedMeansAndWritesOnlyTheHalvedRectangle) {
  const HalveCase& c = GetParam();
  // Steps count samples, not bytes, and differ from the width on both sides, so a routine that
  // mixes up step and width lands on wrong samples. Width 3 gives a source step of 6 and a
  // destination step of 7.
  const int32_t srcStep = c.width + 3, dstStep = (c.width + 1) / 2 + 5;
  // Odd sizes round up: 3 x 1 samples give 2 x 1 outputs.
  const int32_t outRows = (c.rows + 1) / 2, outCols = (c.width + 1) / 2;
  // The extra row lies below the output and catches writes past the last row.
  Plane<uint8_t> dst(outRows + 1, dstStep, kSentinel);
  if (c.u16) {
    // The slack holds the largest sample, so reading a neighbour past the width spoils the mean.
    // For the last column of U16OddWidth it would give (5 + 255 + 5 + 255 + 2) >> 2 = 130 instead
    // of 5.
    Plane<uint16_t> src(c.rows, srcStep, 0xFFFF);
    for (int32_t r = 0; r < c.rows; ++r)
      for (int32_t x = 0; x < c.width; ++x) src.at(r, x) = c.src[r * c.width + x];
    frame_rows::halveRowsU16(src.data.data(), srcStep, dst.data.data(), dstStep, c.width, c.rows);
  } else {
    Plane<uint8_t> src(c.rows, srcStep, 0xFF);
    for (int32_t r = 0; r < c.rows; ++r)
      for (int32_t x = 0; x < c.width; ++x)
        src.at(r, x) = static_cast<uint8_t>(c.src[r * c.width + x]);
    frame_rows::halveRowsU8(src.data.data(), srcStep, dst.data.data(), dstStep, c.width, c.rows);
  }
  // The loops cover the whole allocation, slack and spare row included, not just the output.
  for (int32_t y = 0; y < dst.rows; ++y) {
    for (int32_t x = 0; x < dstStep; ++x) {
      const bool inside = y < outRows && x < outCols;
      const int expected = inside ? c.expected[y * outCols + x] : kSentinel;
      ASSERT_EQ(dst.at(y, x), expected) << "output (" << x << ", " << y << ")";
    }
  }
}

// Source rows of `width` samples: row r, column x holds f(r, x).
template <typename F>
std::vector<uint16_t> pattern(int32_t width, int32_t rows, F f) {
  std::vector<uint16_t> v;
  // Row-major order is what the test relies on when it reads src[r * width + x].
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t x = 0; x < width; ++x) v.push_back(static_cast<uint16_t>(f(r, x)));
  return v;
}

std::vector<HalveCase> halveCases() {
  // The 16-bit cases expect the mean of the upper bytes, not the upper byte of the mean.
  // U16UpperBytes gives (10 + 11 + 12 + 13 + 2) >> 2 = 12, while averaging the full samples gives
  // 3040, whose upper byte is 11.
  std::vector<HalveCase> cases = {
      {"U8Mean", false, 2, 2, {10, 20, 30, 40}, {25}},
      {"U16UpperBytes", true, 2, 2, {0x0AFF, 0x0B00, 0x0C80, 0x0D01}, {12}},
      // (1 + 2 + 2 + 2 + 2) >> 2 = 2: the half rounds up; 1 + 1 + 1 + 2 = 5 -> 1.
      {"U8RoundingEdges", false, 4, 2, {1, 2, 1, 1, 2, 2, 1, 2}, {2, 1}},
      {"U8Maximum", false, 2, 2, {255, 255, 255, 255}, {255}},
      {"U16Maximum", true, 2, 2, {0xFFFF, 0xFFFF, 0xFF00, 0xFFFF}, {255}},
      // Odd width: the last sample stands in for its missing neighbour: (9 + 9 + 5 + 5 + 2) >> 2.
      {"U8OddWidth", false, 3, 2, {1, 1, 9, 1, 1, 5}, {1, 7}},
      {"U16OddWidth", true, 3, 1, {0x0100, 0x0300, 0x0500}, {2, 5}},
      // A single row averages itself: (4 + 6 + 4 + 6 + 2) >> 2 = 5.
      {"U8SingleRow", false, 2, 1, {4, 6}, {5}},
      {"U8OneSample", false, 1, 1, {77}, {77}},
  };
  // Height 5: output row 2 averages source row 4 with itself.
  HalveCase h5{"U8Height5", false, 2, 5, pattern(2, 5, [](int r, int) { return 10 * r; }), {}};
  // Row r holds 10 * r, so the rows pair up as 0 with 10, 20 with 30, and 40 alone: (40 * 4 + 2)
  // >> 2 = 40.
  h5.expected = {5, 25, 40};
  cases.push_back(h5);
  // Width 1000: 500 samples per output row, nothing written beyond (checked by the sentinel).
  HalveCase w1000{"U16Width1000",
                  true,
                  1000,
                  2,
                  pattern(1000, 2, [](int r, int x) { return ((x / 2) % 200 + r) << 8; }),
                  {}};
  // With v = x % 200, the upper bytes are v twice in row 0 and v + 1 twice in row 1, so the result
  // is (4v + 4) >> 2 = v + 1. The modulo keeps the upper byte at 200 or less, so the shifted
  // sample fits 16 bits.
  for (int x = 0; x < 500; ++x) w1000.expected.push_back(static_cast<uint8_t>(x % 200 + 1));
  cases.push_back(w1000);
  // Widths around the 16-sample blocks, odd and even, with every tail length.
  for (int32_t width : {15, 16, 17, 31, 33, 47}) {
    HalveCase b{"U8Width" + std::to_string(width),
                false,
                width,
                3,
                pattern(width, 3, [](int r, int x) { return (x * 37 + r * 11) & 0xFF; }),
                {}};
    // Three source rows make two output rows, the second from source row 2 alone.
    for (int32_t y = 0; y < 2; ++y) {
      for (int32_t x = 0; 2 * x < width; ++x) {
        // For y = 1 both indices become 2, which repeats the last row.
        const int r0 = 2 * y, r1 = std::min(2 * y + 1, 2);
        // Width 15 has 8 output columns; the last one, x = 7, uses column 14 twice.
        const int c0 = 2 * x, c1 = std::min(2 * x + 1, width - 1);
        const int s = b.src[r0 * width + c0] + b.src[r0 * width + c1] + b.src[r1 * width + c0] +
                      b.src[r1 * width + c1];
        b.expected.push_back(static_cast<uint8_t>((s + 2) >> 2));
      }
    }
    cases.push_back(b);
  }
  return cases;
}

// GoogleTest needs these names to be unique and made of letters, digits or underscores, so a new
// case has to follow that too.
INSTANTIATE_TEST_SUITE_P(Cases, HalveRows, ::testing::ValuesIn(halveCases()),
                         [](const auto& p) { return p.param.name; });

TEST(FrameRows, NullAddressesAndEmptySizesWriteNothing) {
  // Every buffer holds exactly 8 rows of 8 samples, and the source value 9 differs from the
  // presets, so a copy that went ahead would show.
  std::vector<uint8_t> src8(64, 9), dst8(64, kSentinel), dst8b(64, kSentinel);
  std::vector<uint16_t> src16(64, 9), dst16(64, 0xEEEE), dst16b(64, 0xEEEE);
  frame_rows::halveRowsU8(nullptr, 8, dst8.data(), 8, 8, 8);
  frame_rows::halveRowsU8(src8.data(), 8, nullptr, 8, 8, 8);
  frame_rows::halveRowsU8(src8.data(), 8, dst8.data(), 8, 8, 0);
  frame_rows::halveRowsU16(src16.data(), 8, dst8.data(), 8, 8, -1);
  frame_rows::halveRowsU16(src16.data(), 8, dst8.data(), 8, 0, 8);
  frame_rows::copyRowsU8(src8.data(), 8, nullptr, 8, 8, 8);
  frame_rows::copyRowsU16(nullptr, 8, dst16.data(), 8, 8, 8);
  // One null destination out of two must stop the whole copy: the valid one has to stay untouched
  // as well.
  frame_rows::copyRows2U8(src8.data(), 8, dst8.data(), 8, nullptr, 8, 8, 8);
  frame_rows::copyRows2U16(src16.data(), 8, nullptr, 8, dst16b.data(), 8, 8, 8);
  frame_rows::copyRows2U16(src16.data(), 8, dst16.data(), 8, dst16b.data(), 8, 8, 0);
  EXPECT_EQ(dst8, std::vector<uint8_t>(64, kSentinel));
  EXPECT_EQ(dst8b, std::vector<uint8_t>(64, kSentinel));
  EXPECT_EQ(dst16, std::vector<uint16_t>(64, 0xEEEE));
  EXPECT_EQ(dst16b, std::vector<uint16_t>(64, 0xEEEE));
}

// Copies with different source and destination steps: the first `width` samples of every row
// arrive, the row slack and the rows below stay as they were.
template <typename T>
void checkCopies(int32_t width, int32_t rows) {
  // The two destinations of the double copy have different steps, so using one step for both would
  // show.
  const int32_t srcStep = width + 7, dstStep = width + 2, dst1Step = width + 19;
  // For bytes the cast keeps the low half, 0xEE.
  const T fillValue = static_cast<T>(0xEEEE);
  Plane<T> src(rows, srcStep, 0);
  // The seed depends only on the size, so a failure repeats with the same data.
  std::mt19937 rng(width * 131 + rows);
  for (auto& v : src.data) v = static_cast<T>(rng());
  Plane<T> one(rows + 1, dstStep, fillValue), a(rows + 1, dstStep, fillValue),
      b(rows + 1, dst1Step, fillValue);
  // The branch must be chosen at compile time, because the pointers of one sample type do not
  // convert to those of the other routine.
  if constexpr (sizeof(T) == 2) {
    frame_rows::copyRowsU16(src.data.data(), srcStep, one.data.data(), dstStep, width, rows);
    frame_rows::copyRows2U16(src.data.data(), srcStep, a.data.data(), dstStep, b.data.data(),
                             dst1Step, width, rows);
  } else {
    frame_rows::copyRowsU8(src.data.data(), srcStep, one.data.data(), dstStep, width, rows);
    frame_rows::copyRows2U8(src.data.data(), srcStep, a.data.data(), dstStep, b.data.data(),
                            dst1Step, width, rows);
  }
  for (Plane<T>* d : {&one, &a, &b}) {
    for (int32_t r = 0; r <= rows; ++r) {
      for (int32_t x = 0; x < d->step; ++x) {
        // The condition also keeps src.at from being called for the spare row, which the source
        // plane does not have.
        const T expected = (r < rows && x < width) ? src.at(r, x) : fillValue;
        ASSERT_EQ(d->at(r, x), expected)
            << "width " << width << " row " << r << " column " << x << " step " << d->step;
      }
    }
  }
}

TEST(FrameRows, CopiesMoveTheRectangleOnly) {
  for (int32_t width : {1, 15, 16, 17, 33, 1000}) {
    // A failed ASSERT leaves only checkCopies, so the remaining sizes still run.
    checkCopies<uint8_t>(width, 3);
    checkCopies<uint16_t>(width, 3);
  }
}

}  // namespace
