// Matrix container: type codes, sharing, views, filling, copying and the element rules of the
// expression kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nerk_mat.h"

namespace {

// Every value of m's rectangle as a double, row by row.
std::vector<double> values(const nerkMat& m) {
  std::vector<double> v;
  // n counts scalar values rather than elements, so a 3-channel row of 5 gives 15. Rows are
  // reached through ptr(r), which lets the same loop read a view whose step is larger than its
  // visible row.
  const int n = m.cols * static_cast<int>(m.channels);
  for (int r = 0; r < m.rows; ++r) {
    for (int i = 0; i < n; ++i) {
      // A double holds the 8, 16 and 32-bit integers and floats exactly, so callers can compare
      // with ==. A depth without a case here, such as 7, adds nothing, and a loop over the result
      // would then check nothing.
      switch (m.depth) {
        case kNerkMat8U:
          v.push_back(m.ptr<uint8_t>(r)[i]);
          break;
        case kNerkMat8S:
          v.push_back(m.ptr<int8_t>(r)[i]);
          break;
        case kNerkMat16U:
          v.push_back(m.ptr<uint16_t>(r)[i]);
          break;
        case kNerkMat16S:
          v.push_back(m.ptr<int16_t>(r)[i]);
          break;
        case kNerkMat32S:
          v.push_back(m.ptr<int32_t>(r)[i]);
          break;
        case kNerkMat32F:
          v.push_back(m.ptr<float>(r)[i]);
          break;
        case kNerkMat64F:
          v.push_back(m.ptr<double>(r)[i]);
          break;
        default:
          break;
      }
    }
  }
  return v;
}

// The fill goes through setTo, so value is converted to the depth of type first: -1.7 in a u8
// matrix reads back as 255.
nerkMat filled(int rows, int cols, int32_t type, double value) {
  nerkMat m(rows, cols, type);
  m.setTo(value);
  return m;
}

TEST(MatTypes, CodesGiveDepthChannelsAndElementSize) {
  struct Case {
    int32_t type;
    uint32_t depth, channels;
    int32_t elemSize;
  };
  // The low three bits of a code are the depth and the bits above them hold channels - 1. 13 = 1 *
  // 8 + 5 is depth 5 with 2 channels, 2 * 4 = 8 bytes; 26 = 3 * 8 + 2 is depth 2 with 4 channels,
  // 4 * 2 = 8 bytes.
  const Case cases[] = {{0, 0, 1, 1},
                        {8, 0, 2, 2},
                        {13, 5, 2, 8},
                        {16, 0, 3, 3},
                        {3, 3, 1, 2},
                        {4, 4, 1, 4},
                        {6, 6, 1, 8},
                        {7, 7, 1, 8},
                        {21, 5, 3, 12},
                        {26, 2, 4, 8},
                        {nerkMatMakeType(kNerkMat64F, 4), 6, 4, 32}};
  for (const Case& c : cases) {
    nerkMat m(3, 5, c.type);
    ASSERT_FALSE(m.empty()) << c.type;
    EXPECT_EQ(m.type, c.type);
    EXPECT_EQ(m.depth, c.depth) << c.type;
    EXPECT_EQ(m.channels, c.channels) << c.type;
    EXPECT_EQ(m.elemSize, c.elemSize) << c.type;
    // Rows of a fresh matrix are packed, with no padding after the fifth element.
    EXPECT_EQ(m.step, 5 * c.elemSize) << c.type;
    EXPECT_EQ(m.size().width, 5);
    EXPECT_EQ(m.size().height, 3);
  }
}

TEST(MatLifetime, InvalidSizesLeaveTheMatrixAsItWas) {
  nerkMat m(4, 6, 0);
  uint8_t* data = m.data;
  // Rows, columns, type: zero rows, zero columns, negative rows and a negative type.
  const int32_t invalid[][3] = {{0, 5, 0}, {5, 0, 0}, {-1, 2, 0}, {2, 2, -1}};
  for (const auto& c : invalid) {
    m.create(c[0], c[1], c[2]);
    // The overload with a handle has to refuse the same input. The unchanged pointer and the count
    // of 1 below show that neither call released or replaced the buffer.
    m.create(nullptr, c[0], c[1], c[2]);
    EXPECT_EQ(m.data, data);
    EXPECT_EQ(m.rows, 4);
    EXPECT_EQ(m.cols, 6);
    EXPECT_EQ(m.owner->useCount(), 1);
  }
  nerkMat e;
  // The same refusal on a matrix without a buffer: type and step must not take over the requested
  // values.
  e.create(0, 5, 0);
  EXPECT_TRUE(e.empty());
  EXPECT_EQ(e.type, 0);
  EXPECT_EQ(e.step, 0);
}

TEST(MatLifetime, CopiesViewsAndMovesShareOneCountedBuffer) {
  nerkMat a(8, 8, 0);
  // A raw pointer that adds no reference. It may be read only while some matrix still holds the
  // buffer, which a does up to the create() further down.
  nerkMatOwner* rec = a.owner;
  ASSERT_NE(rec, nullptr);
  {
    nerkMat b(a);
    EXPECT_EQ(b.data, a.data);
    EXPECT_EQ(rec->useCount(), 2);
    // Arguments are x, y, width, height, while rows and cols come in the other order. Column 2 of
    // row 3 in a u8 matrix with step 8 lies at 3 * 8 + 2 = 26 bytes, and the view keeps the
    // parent's step.
    nerkMat v = nerkMat::subMatrix(a, 2, 3, 4, 5);
    EXPECT_EQ(rec->useCount(), 3);
    EXPECT_EQ(v.data, a.data + 3 * 8 + 2);
    EXPECT_EQ(v.step, 8);
    EXPECT_EQ(v.rows, 5);
    EXPECT_EQ(v.cols, 4);
    // The move hands over v's reference instead of adding one, so the count stays at 3 and v is
    // left without data or owner.
    nerkMat moved(std::move(v));
    EXPECT_EQ(rec->useCount(), 3);
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(v.owner, nullptr);
    b = b;  // self-assignment keeps the reference
    EXPECT_EQ(rec->useCount(), 3);
    EXPECT_EQ(b.data, a.data);
    b = nerkMat(2, 2, 0);  // the new buffer is in place before the old reference goes
    EXPECT_EQ(rec->useCount(), 2);
  }
  // The references of b and moved have ended with the block, which leaves a alone.
  EXPECT_EQ(rec->useCount(), 1);
  // Recreating drops the old buffer and takes a new one, even at the same size.
  nerkMat keep(a);
  // keep holds the old buffer across this call. Without it the allocator could return the same
  // address, and rec would point at a released record.
  a.create(8, 8, 0);
  EXPECT_NE(a.data, keep.data);
  EXPECT_EQ(keep.owner, rec);
  EXPECT_EQ(rec->useCount(), 1);
}

TEST(MatLifetime, WrapIsAHeaderOverForeignMemory) {
  float buf[4][6] = {};
  buf[1][2] = 7.f;
  // With no step given, rows count as packed: 5 * 4 = 20 bytes, although a row of buf takes 24.
  // The second header passes the real step, so its element (1, 2) lands on buf[1][2].
  nerkMat w = nerkMat::wrap(4, 5, kNerkMat32F, buf);
  EXPECT_EQ(w.step, 20);
  EXPECT_EQ(w.owner, nullptr);
  nerkMat w2 = nerkMat::wrap(4, 5, kNerkMat32F, buf, sizeof buf[0]);
  EXPECT_EQ(w2.step, 24);
  EXPECT_EQ(w2.at<float>(1, 2), 7.f);
  // The copy has no owner to count either, so both releases clear a header and leave buf alone.
  nerkMat c(w2);
  c.release();
  w2.release();
  EXPECT_EQ(buf[1][2], 7.f);  // still ours
  EXPECT_TRUE(w2.empty());
}

TEST(MatLifetime, CreatingBeyondTheAddressableSizeIsOutOfMemory) {
  nerkMat m(2, 2, 0);
  nerkMatOwner* rec = m.owner;
  // This second reference keeps rec readable after m has dropped its own.
  nerkMat keep(m);
  testing::internal::CaptureStdout();
  // 65536 * 65536 is 2^32 bytes, one more than a 32-bit size can hold. Both sides are positive, so
  // this is a failed allocation that empties m, unlike the invalid sizes that leave a matrix as it
  // was.
  m.create(65536, 65536, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("nerk_mat.cpp"), std::string::npos) << out;
  EXPECT_NE(out.find(": out of memory!\n"), std::string::npos) << out;
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.owner, nullptr);
  EXPECT_EQ(rec->useCount(), 1);  // the old reference was dropped
}

TEST(MatFill, SetToKeepsTheLowBitsOfTheTruncatedValue) {
  struct Case {
    int32_t type;
    double value, expected;
  };
  // Truncation toward zero comes first, then the low bits are kept: -1.7 becomes -1, which is 255
  // in u8, and 70000 becomes 70000 - 65536 = 4464 in s16. The float depths keep the fraction, and
  // the 3-channel case expects the value in each channel.
  const Case cases[] = {
      {kNerkMat8U, -1.7, 255},    {kNerkMat8U, 256.9, 0},       {kNerkMat8S, -1.7, -1},
      {kNerkMat16U, -1.7, 65535}, {kNerkMat16S, 70000.0, 4464}, {kNerkMat32S, -70000.9, -70000},
      {kNerkMat32F, -1.7, -1.7f}, {kNerkMat64F, -1.7, -1.7},    {nerkMatMakeType(0, 3), 3.99, 3},
  };
  for (const Case& c : cases) {
    nerkMat m = filled(3, 7, c.type, c.value);
    for (double v : values(m)) ASSERT_EQ(v, c.expected) << "type " << c.type << " " << c.value;
  }
}

TEST(MatFill, ViewsFillAndCopyOnlyTheirRectangle) {
  nerkMat parent = filled(6, 10, kNerkMat16U, 1);
  // The temporary view shares the parent's memory, so this fill shows in parent: columns 2 to 4 of
  // rows 1 to 4.
  nerkMat::subMatrix(parent, 2, 1, 3, 4).setTo(9);
  int nines = 0;
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 10; ++c) {
      const bool inside = r >= 1 && r < 5 && c >= 2 && c < 5;
      EXPECT_EQ(parent.at<uint16_t>(r, c), inside ? 9 : 1) << r << "," << c;
      nines += inside;
    }
  }
  // 3 columns by 4 rows; the count guards the inside condition itself.
  EXPECT_EQ(nines, 12);

  // Two views with equal steps: only the destination's rectangle changes, not the bytes
  // between its rows.
  nerkMat dstParent = filled(6, 10, kNerkMat16U, 5);
  // Both views have a step of 10 * 2 = 20 bytes but rows of 6 visible bytes. A single block copy
  // over the equal steps would also overwrite the 14 bytes between rows.
  nerkMat dv = nerkMat::subMatrix(dstParent, 1, 0, 3, 4);
  nerkMat::subMatrix(parent, 2, 1, 3, 4).copyTo(dv);
  // One u16 column in. dv must still point into dstParent, because a recreated dv would leave the
  // parent at 5.
  EXPECT_EQ(dv.data, dstParent.data + 2);
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 10; ++c) {
      const bool inside = r < 4 && c >= 1 && c < 4;
      EXPECT_EQ(dstParent.at<uint16_t>(r, c), inside ? 9 : 5) << r << "," << c;
    }
  }
}

TEST(MatCopy, CopyToRecreatesOnlyWhenSizeOrTypeDiffer) {
  nerkMat src = filled(4, 5, kNerkMat32F, 2.5);
  // A different last element exposes a copy that stops short.
  src.at<float>(3, 4) = -1.f;
  nerkMat same(4, 5, kNerkMat32F);
  uint8_t* kept = same.data;
  src.copyTo(same);
  EXPECT_EQ(same.data, kept);
  EXPECT_EQ(values(same), values(src));

  nerkMat other(4, 5, kNerkMat8U);
  // Keeps the old u8 buffer alive, so the new address is sure to differ, and its count shows
  // afterwards that other let go of it.
  nerkMat shared(other);
  src.copyTo(other);
  EXPECT_NE(other.data, shared.data);
  EXPECT_EQ(other.type, kNerkMat32F);
  EXPECT_EQ(values(other), values(src));
  EXPECT_EQ(shared.owner->useCount(), 1);

  nerkMat empty;
  // The overload with a handle, here into a matrix that has no buffer yet.
  src.copyTo(nullptr, empty);
  EXPECT_EQ(values(empty), values(src));
}

// One element rule: a matrix of depthA filled with a, one of depthB filled with b (when
// present), the expression evaluated into a fresh matrix.
struct RuleCase {
  const char* name;
  int32_t typeA;
  double a;
  int32_t typeB;  // -1: no second matrix
  double b;
  // Builds the expression without evaluating it; the test loop does that by converting the result
  // to a matrix.
  std::function<nerkMatExpr(const nerkMat&, const nerkMat&)> expr;
  int32_t dstType;
  double expected;
};

// In the mixed cases the result takes the operand type with the higher depth code: u8 (0) with f32
// (5) gives f32, s8 (1) with u16 (2) gives u16.
TEST(MatExpr, ElementRules) {
  using E = nerkMatExpr;
  using M = const nerkMat&;
  // Integer results wrap and are not clamped: 200 + 100 = 300 is stored as 44, and 255 + 255 + 1 =
  // 511 as 255. Weighted results round half away from zero before that, so 3 * -0.5 = -1.5 becomes
  // -2, or 254 in u8. A plain matrix plus or minus a scalar truncates the scalar first: 250 + 7 =
  // 257 is stored as 1, and 2 - 3 = -1 as 255.
  const RuleCase cases[] = {
      {"u8 sum wraps", 0, 200, 0, 100, [](M a, M b) { return a + b; }, 0, 44},
      {"s16 sum wraps", 3, 30000, 3, 30000, [](M a, M b) { return a + b; }, 3, -5536},
      {"s32 sum wraps", 4, 2147483647, 4, 1, [](M a, M b) { return a + b; }, 4, -2147483648.0},
      {"u8 difference wraps", 0, 3, 0, 5, [](M a, M b) { return a - b; }, 0, 254},
      {"reversed difference", 0, 3, 0, 5, [](M a, M b) { return -a + b; }, 0, 2},
      {"f32 sum", 5, 1.5, 5, 2.25, [](M a, M b) { return a + b; }, 5, 3.75},
      {"u8 + f32 is f32", 0, 200, 5, 0.25, [](M a, M b) { return a + b; }, 5, 200.25},
      {"s8 + u16 is u16", 1, -1, 2, 3, [](M a, M b) { return a + b; }, 2, 2},
      {"s16 - f64 is f64", 3, -7, 6, 0.125, [](M a, M b) { return a - b; }, 6, -7.125},
      {"weighted 3.5 rounds up", 0, 3, 0, 4, [](M a, M b) { return a * 0.5 + b * 0.5; }, 0, 4},
      {"weighted 511 stored low", 0, 255, 0, 255, [](M a, M b) { return a + b + 1.0; }, 0, 255},
      {"weighted -2.5 rounds down", 3, 5, 3, 0, [](M a, M b) { return a * -0.5 + b * 2.0; }, 3, -3},
      {"weighted f32 keeps gamma", 5, 1, 5, 2, [](M a, M b) { return a * 2.0 + b * 0.5 + 0.25; }, 5,
       3.25},
      {"weighted f64 in double", 6, 0.1, 6, 0.2, [](M a, M b) { return a * 3.0 + b; }, 6,
       static_cast<double>(3.0f) * 0.1 + 0.2},
      {"weighted huge value keeps low bits", 4, 2000000000, 4, 2000000000,
       [](M a, M b) { return a * 2.0 + b; }, 4,
       static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(6000000000ULL)))},
      {"u8 + scalar truncates", 0, 250, -1, 0, [](M a, M) { return a + 7.9; }, 0, 1},
      {"scalar - u8", 0, 3, -1, 0, [](M a, M) { return 2.5 - a; }, 0, 255},
      {"f32 + scalar", 5, 1.0, -1, 0, [](M a, M) { return a + 0.5; }, 5, 1.5},
      {"f64 - scalar", 6, 1.0, -1, 0, [](M a, M) { return a - 0.25; }, 6, 0.75},
      {"-0.5 * 3 stored as 254", 0, 3, -1, 0, [](M a, M) { return a * -0.5; }, 0, 254},
      {"-0.5 * 3 in s8", 1, 3, -1, 0, [](M a, M) { return -0.5 * a; }, 1, -2},
      {"2.5 * 3 rounds away from zero", 2, 3, -1, 0, [](M a, M) { return a * 2.5; }, 2, 8},
      {"f32 scale", 5, 3, -1, 0, [](M a, M) { return a * -0.5; }, 5, -1.5},
      // One matrix with alpha not +-1 and a gamma: alpha * a + gamma, rounded.
      {"alpha A + gamma", 0, 3, -1, 0, [](M a, M) { return a * 0.5 + 0.25; }, 0, 2},
      {"alpha A + gamma negative", 3, 3, -1, 0, [](M a, M) { return a * 2.0 - 8.5; }, 3, -3},
      {"beta B + gamma", -1, 0, 0, 10,
       [](M, M b) { return E(nerkMatOp::instance(), nerkMat(), b, 0.f, 3.f, 1.0); }, 0, 31},
      {"beta B + gamma f32", -1, 0, 5, 10,
       [](M, M b) { return E(nerkMatOp::instance(), nerkMat(), b, 0.f, 0.5f, 1.0); }, 5, 6},
  };
  for (const RuleCase& c : cases) {
    // 37 values a row are 32 + 5, so both whole vector blocks and a remainder are computed. A type
    // of -1 passes an empty matrix.
    nerkMat a = c.typeA >= 0 ? filled(3, 37, c.typeA, c.a) : nerkMat();
    nerkMat b = c.typeB >= 0 ? filled(3, 37, c.typeB, c.b) : nerkMat();
    nerkMat d = c.expr(a, b);
    // An empty result has no values, so the loop below would pass without checking anything.
    ASSERT_FALSE(d.empty()) << c.name;
    EXPECT_EQ(d.type, c.dstType) << c.name;
    EXPECT_EQ(d.rows, 3) << c.name;
    EXPECT_EQ(d.cols, 37) << c.name;
    for (double v : values(d)) ASSERT_EQ(v, c.expected) << c.name;
  }
}

TEST(MatExpr, ExpressionsCombineIntoOneWeightedSum) {
  nerkMat a = filled(2, 3, kNerkMat32F, 1), b = filled(2, 3, kNerkMat32F, 10);
  nerkMatExpr e = (a + b) * 2.0 - a * 0.5;  // evaluates a + b: (22) - 0.5
  EXPECT_EQ(e.op, nerkMatOp::instance());
  EXPECT_EQ(e.flags, 0);
  // The factor 2.0 has already gone into the evaluated left side, 2 * (1 + 10) = 22, which
  // therefore enters with weight 1. The right side stays a reference to a with weight -0.5, giving
  // 22 - 0.5 = 21.5.
  EXPECT_EQ(e.alpha, 1.f);
  EXPECT_EQ(e.beta, -0.5f);
  EXPECT_EQ(e.b.data, a.data);
  nerkMat d = e;
  for (double v : values(d)) ASSERT_EQ(v, 21.5);

  // Works out as -2 * a + (3 - 1) on one matrix, so nothing is evaluated early; with a = 1 the
  // result is 0.
  nerkMatExpr s = 3.0 - (a * 2.0 + 1.0);
  EXPECT_EQ(s.alpha, -2.f);
  EXPECT_EQ(s.gamma, 2.0);
  d = s;
  for (double v : values(d)) ASSERT_EQ(v, 0.0);

  // The gammas of sides that are not evaluated add up.
  nerkMatExpr g = (a + 1.0) + (b * 2.0 + 0.5);
  // Each side holds a single matrix, so both fit into one expression: 1 + 2 * 10 + 1.5 = 22.5.
  EXPECT_EQ(g.gamma, 1.5);
  EXPECT_EQ(g.beta, 2.f);
  d = g;
  for (double v : values(d)) ASSERT_EQ(v, 22.5);
}

TEST(MatExpr, MismatchedOperandsLeaveTheDestinationUntouched) {
  nerkMat a = filled(4, 6, kNerkMat8U, 1);
  // Each operand differs from a in one respect: channel count, rows, then columns.
  const nerkMat others[] = {filled(4, 6, nerkMatMakeType(0, 2), 1), filled(5, 6, kNerkMat8U, 1),
                            filled(4, 5, kNerkMat8U, 1)};
  for (const nerkMat& b : others) {
    // Size and type match none of the operands, so creating or writing the destination would show
    // in its pointer, type or values.
    nerkMat d = filled(2, 2, kNerkMat16S, 77);
    uint8_t* kept = d.data;
    d = a + b;
    EXPECT_EQ(d.data, kept);
    d = a - b;
    d = a * 0.5 + b * 0.25;
    EXPECT_EQ(d.data, kept);
    EXPECT_EQ(d.type, kNerkMat16S);
    for (double v : values(d)) ASSERT_EQ(v, 77);
  }
  nerkMat d = filled(2, 2, kNerkMat16S, 77);
  // An empty operand counts as a mismatch too, here in a direct call of the kernel.
  nerkMatAdd(nerkMat(), a, d);
  for (double v : values(d)) ASSERT_EQ(v, 77);
}

TEST(MatExpr, DestinationOfMatchingSizeAndTypeIsWrittenInPlace) {
  nerkMat a = filled(3, 4, kNerkMat8U, 5), b = filled(3, 4, kNerkMat8U, 6);
  nerkMat d(3, 4, kNerkMat8U);
  uint8_t* kept = d.data;
  d = a + b;
  EXPECT_EQ(d.data, kept);
  // Source and destination rows are the same memory: 5 + 6 = 11.
  a = a + b;  // in place over an operand
  for (double v : values(a)) ASSERT_EQ(v, 11);
  // An operand recreated as the destination: u8 + f32 into the u8 operand itself.
  nerkMat f = filled(3, 4, kNerkMat32F, 0.5);
  // The f32 result does not fit a's u8 buffer, so a is recreated while it is also a source. The
  // old values must stay readable until the sum is done: 11 + 0.5 = 11.5.
  a = a + f;
  EXPECT_EQ(a.type, kNerkMat32F);
  for (double v : values(a)) ASSERT_EQ(v, 11.5);
}

// A destination row that overlaps a source row one value further on is computed in order, as
// a running sum, for every width around the vector blocks.
TEST(MatExpr, OverlappingRowsAreComputedInOrder) {
  // Widths on both sides of 16 and 32, and 67 = 2 * 32 + 3 for several blocks with a remainder.
  for (int width : {1, 3, 15, 16, 17, 31, 32, 33, 67}) {
    nerkMat parent = filled(2, width + 1, kNerkMat8U, 1);
    nerkMat ones = filled(2, width, kNerkMat8U, 1);
    nerkMat a = nerkMat::subMatrix(parent, 0, 0, width, 2);
    // Starts one column after a in the same rows, so each value written is the next one read: 1,
    // 2, 3 and so on. Loading a whole block before storing would read the old ones and give 2
    // throughout. The size and type match, so the assignment writes into parent instead of
    // recreating d.
    nerkMat d = nerkMat::subMatrix(parent, 1, 0, width, 2);
    d = a + ones;
    for (int r = 0; r < 2; ++r) {
      for (int c = 0; c <= width; ++c) {
        ASSERT_EQ(parent.at<uint8_t>(r, c), c + 1) << "width " << width << " " << r << "," << c;
      }
    }
    // The same through the in-order path of the scalar kernels: d = a * 2.
    nerkMat p2 = filled(1, width + 1, kNerkMat16U, 1);
    nerkMat d2 = nerkMat::subMatrix(p2, 1, 0, width, 1);
    d2 = nerkMat::subMatrix(p2, 0, 0, width, 1) * 2.0;
    uint16_t expected = 1;
    // Column c holds 2^c in 16 bits. At column 16 the value 65536 wraps to 0, and the wider rows
    // stay 0 from there on, in the kernel as in this model.
    for (int c = 0; c <= width; ++c, expected = static_cast<uint16_t>(expected * 2)) {
      ASSERT_EQ(p2.at<uint16_t>(0, c), expected) << "width " << width << " column " << c;
    }
  }
}

}  // namespace
