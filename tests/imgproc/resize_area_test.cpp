// Area resize: integer block means, weighted area tables and the enlargement blend.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "dru_resize.h"
#include "resize_fixture.h"

namespace {

using nerktest::firstDifference;
using nerktest::randomImage;
using nerktest::TypedPlane;

// A block's sum times 1 / (block size) in single precision, rounded half away from zero.
uint8_t blockMean(int sum, int size) {
  const float v = static_cast<float>(sum) * (1.0f / static_cast<float>(size));
  const int i = static_cast<int>(v);
  return static_cast<uint8_t>(std::min(255, i + (v - static_cast<float>(i) >= 0.5f ? 1 : 0)));
}

// Block means of ix x iy blocks; the 2 x 2 case with (sum + 2) >> 2.
model::Img<uint8_t> blockMeans(const model::Img<uint8_t>& s, int ix, int iy) {
  model::Img<uint8_t> d(s.w / ix, s.h / iy);
  for (int y = 0; y < d.h; ++y) {
    for (int x = 0; x < d.w; ++x) {
      int sum = 0;
      for (int r = 0; r < iy; ++r) {
        for (int c = 0; c < ix; ++c) sum += s.at(x * ix + c, y * iy + r);
      }
      d.at(x, y) =
          ix == 2 && iy == 2 ? static_cast<uint8_t>((sum + 2) >> 2) : blockMean(sum, ix * iy);
    }
  }
  return d;
}

// Exact area average: each destination pixel covers [x sx, (x + 1) sx) x [y sy, (y + 1) sy).
double areaMean(const model::Img<uint8_t>& s, int dw, int dh, int x, int y) {
  const double sx = static_cast<double>(s.w) / dw, sy = static_cast<double>(s.h) / dh;
  double acc = 0;
  for (int r = 0; r < s.h; ++r) {
    const double oy = std::min((y + 1) * sy, r + 1.0) - std::max(y * sy, static_cast<double>(r));
    if (oy <= 0) continue;
    for (int c = 0; c < s.w; ++c) {
      const double ox = std::min((x + 1) * sx, c + 1.0) - std::max(x * sx, static_cast<double>(c));
      if (ox > 0) acc += ox * oy * s.at(c, r);
    }
  }
  return acc / (sx * sy);
}

model::Img<uint8_t> runArea(const model::Img<uint8_t>& s, int dw, int dh, int first = 0,
                            int end = -1) {
  TypedPlane<uint8_t> src(s.w, s.h, 1, 3), dst(dw, dh, 1, 9);
  src.load(s);
  druImage si = src.image(9), di = dst.image(9);
  EXPECT_EQ(druResizeAreaRowsV1(nullptr, &si, &di, first, end < 0 ? dh : end), 0);
  EXPECT_TRUE(dst.plane.slackUntouched());
  return dst.read();
}

struct IntegerCase {
  const char* name;
  int sw, sh, dw, dh;
};

class AreaIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(AreaIntegerTest, BlockMeans) {
  const IntegerCase& c = GetParam();
  std::mt19937 rng(c.sw + c.dh);
  const model::Img<uint8_t> s = randomImage<uint8_t>(c.sw, c.sh, 1, rng);
  EXPECT_EQ(firstDifference(runArea(s, c.dw, c.dh), blockMeans(s, c.sw / c.dw, c.sh / c.dh)), -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, AreaIntegerTest,
                         ::testing::Values(IntegerCase{"Halve100", 100, 100, 50, 50},
                                           IntegerCase{"Halve70x6Tail", 70, 6, 35, 3},
                                           IntegerCase{"Thirds99", 99, 99, 33, 33},
                                           IntegerCase{"Thirds12", 12, 12, 4, 4},
                                           IntegerCase{"Mixed4x2", 40, 10, 10, 5},
                                           IntegerCase{"WidthOnly", 30, 7, 10, 7},
                                           IntegerCase{"Fifths", 50, 25, 10, 5}),
                         [](const auto& p) { return std::string(p.param.name); });

// Block shapes on widths that leave partial vectors, with whole images and row ranges compared
// with the per-pixel formula: constant-size square blocks, other shapes, wide blocks without a
// fixed width, the largest 16-bit block (16 x 16), the first 32-bit one (17 x 17), and sizes whose
// float product rounds some halves down (2 x 41, 82 pixels).
TEST(AreaInteger, BlockShapesWholeAndInRowRanges) {
  const int shapes[][2] = {{3, 3},  {5, 5},   {4, 4},   {7, 7},  {8, 8},  {3, 2},  {2, 3},
                           {1, 3},  {3, 1},   {2, 1},   {1, 2},  {6, 5},  {8, 3},  {9, 9},
                           {11, 4}, {16, 16}, {17, 17}, {2, 41}, {41, 2}, {12, 1}, {1, 12}};
  const int outW[] = {1, 37, 70};
  std::mt19937 rng(77);
  for (const auto& sh : shapes) {
    for (int dw : outW) {
      const int ix = sh[0], iy = sh[1], dh = 5;
      const model::Img<uint8_t> s = randomImage<uint8_t>(dw * ix, dh * iy, 1, rng);
      const model::Img<uint8_t> want = blockMeans(s, ix, iy);
      EXPECT_EQ(firstDifference(runArea(s, dw, dh), want), -1) << ix << "x" << iy << " to " << dw;
      const model::Img<uint8_t> top = runArea(s, dw, dh, 0, 2), bottom = runArea(s, dw, dh, 2, dh);
      for (int y = 0; y < dh; ++y) {
        const model::Img<uint8_t>& part = y < 2 ? top : bottom;
        for (int x = 0; x < dw; ++x) {
          ASSERT_EQ(part.at(x, y), want.at(x, y)) << ix << "x" << iy << " at " << x << "," << y;
        }
      }
    }
  }
}

// Blocks whose sums run through every value 0 .. 255 n (for larger blocks, every value next to a
// multiple of n and to a half), each rounded like the float formula: the integer division must
// agree for every sum, and sizes where it cannot must keep the float rounding.
TEST(AreaInteger, EverySumRoundsLikeTheFloatFormula) {
  const int shapes[][2] = {{3, 3}, {5, 5}, {3, 2}, {7, 3}, {6, 6}, {2, 41}, {16, 16}, {9, 10}};
  for (const auto& sh : shapes) {
    const int ix = sh[0], iy = sh[1], n = ix * iy;
    std::vector<int> sums;
    for (int v = 0; v <= 255 * n; ++v) {
      const int r = v % n;
      if (n <= 64 || r <= 1 || r >= n - 1 || std::abs(r - n / 2) <= 1 || r == (n + 1) / 2) {
        sums.push_back(v);
      }
    }
    const int dw = 61, dh = static_cast<int>((sums.size() + dw - 1) / dw);
    model::Img<uint8_t> s(dw * ix, dh * iy);
    for (size_t b = 0; b < sums.size(); ++b) {
      const int bx = static_cast<int>(b % dw), by = static_cast<int>(b / dw);
      for (int k = 0; k < n; ++k) {
        s.at(bx * ix + k % ix, by * iy + k / ix) =
            static_cast<uint8_t>(sums[b] / n + (k < sums[b] % n ? 1 : 0));
      }
    }
    const model::Img<uint8_t> d = runArea(s, dw, dh);
    for (size_t b = 0; b < sums.size(); ++b) {
      ASSERT_EQ(d.at(static_cast<int>(b % dw), static_cast<int>(b / dw)), blockMean(sums[b], n))
          << ix << "x" << iy << " sum " << sums[b];
    }
  }
}

TEST(AreaInteger, HalfIsRoundedUpAndThirdsAwayFromZero) {
  model::Img<uint8_t> s(6, 3);
  // 2 x 2: 1 + 1 + 1 + 0 = 3, (3 + 2) >> 2 = 1. 3 x 3 sums 4.5 * 9 = 40.5 do not occur, so use
  // sums 40 (4.44 -> 4) and 41 (4.56 -> 5).
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 6; ++x) s.at(x, y) = 4;
  }
  s.at(0, 0) = 8;  // left block: 36 + 4 = 40
  s.at(3, 0) = 9;  // right block: 36 + 5 = 41
  const model::Img<uint8_t> d = runArea(s, 2, 1);
  EXPECT_EQ(d.at(0, 0), 4);
  EXPECT_EQ(d.at(1, 0), 5);
  model::Img<uint8_t> h(2, 2);
  h.px = {1, 1, 1, 0};
  EXPECT_EQ(runArea(h, 1, 1).at(0, 0), 1);
}

struct GeneralCase {
  const char* name;
  int sw, sh, dw, dh;
};

class AreaGeneralTest : public ::testing::TestWithParam<GeneralCase> {};

TEST_P(AreaGeneralTest, CloseToTheExactAreaMean) {
  const GeneralCase& c = GetParam();
  std::mt19937 rng(c.sw * 3 + c.dw);
  const model::Img<uint8_t> s = randomImage<uint8_t>(c.sw, c.sh, 1, rng);
  const model::Img<uint8_t> d = runArea(s, c.dw, c.dh);
  // Slivers below 1/1000 of a pixel are left out of the tables, so a value may round the
  // other way; anything further off is a wrong weight or a wrong source pixel.
  for (int y = 0; y < c.dh; ++y) {
    for (int x = 0; x < c.dw; ++x) {
      ASSERT_NEAR(d.at(x, y), areaMean(s, c.dw, c.dh, x, y), 0.51 + 1e-3 * 255) << x << "," << y;
    }
  }
}

// The weighted reduction's formula pixel by pixel: each destination pixel takes its row cells
// (source row, weight) in order and, for each, its column cells in order; single-precision sums
// starting from zero, the row sum weighted per cell, rounded half away from zero into 0 .. 255.
struct Cell {
  int s;
  float w;
};
std::vector<Cell> areaCells(int srcLen, int dstLen, int d) {
  const double scale = static_cast<double>(srcLen) / dstLen;
  const double f1 = d * scale, f2 = f1 + scale;
  const double cell = std::min(scale, srcLen - f1);
  const int s1 = static_cast<int>(f1) + 1;
  const int s2 = std::min(srcLen - 1, static_cast<int>(f2));
  const int k = std::min(s2, s1);
  std::vector<Cell> cells;
  if (k - f1 > 1e-3) cells.push_back({k - 1, static_cast<float>((k - f1) / cell)});
  for (int i = k; i < s2; ++i) cells.push_back({i, static_cast<float>(1.0 / cell)});
  if (f2 - s2 > 1e-3) {
    cells.push_back({s2, static_cast<float>(std::min(std::min(f2 - s2, 1.0), cell) / cell)});
  }
  return cells;
}

model::Img<uint8_t> areaWeightedModel(const model::Img<uint8_t>& s, int dw, int dh) {
  model::Img<uint8_t> d(dw, dh);
  for (int y = 0; y < dh; ++y) {
    const std::vector<Cell> rows = areaCells(s.h, dh, y);
    for (int x = 0; x < dw; ++x) {
      const std::vector<Cell> cols = areaCells(s.w, dw, x);
      float v = 0.0f;
      for (size_t j = 0; j < rows.size(); ++j) {
        float h = 0.0f;
        for (const Cell& c : cols) h += c.w * static_cast<float>(s.at(c.s, rows[j].s));
        v = j == 0 ? rows[j].w * h : v + rows[j].w * h;
      }
      uint8_t out = 0;
      if (v >= 255.0f) {
        out = 255;
      } else if (v > 0.0f) {
        const int i = static_cast<int>(v);
        out = static_cast<uint8_t>(i + (v - static_cast<float>(i) >= 0.5f ? 1 : 0));
      }
      d.at(x, y) = out;
    }
  }
  return d;
}

TEST_P(AreaGeneralTest, MatchesThePerPixelFormulaWholeAndInStripes) {
  const GeneralCase& c = GetParam();
  std::mt19937 rng(c.sw * 5 + c.dh);
  const model::Img<uint8_t> s = randomImage<uint8_t>(c.sw, c.sh, 1, rng);
  const model::Img<uint8_t> want = areaWeightedModel(s, c.dw, c.dh);
  EXPECT_EQ(firstDifference(runArea(s, c.dw, c.dh), want), -1);
  // Stripes that start and end inside the rows a source row is shared between.
  const int cut = c.dh / 3 + 1;
  if (cut < c.dh) {
    const model::Img<uint8_t> top = runArea(s, c.dw, c.dh, 0, cut);
    const model::Img<uint8_t> bottom = runArea(s, c.dw, c.dh, cut, c.dh);
    for (int y = 0; y < c.dh; ++y) {
      const model::Img<uint8_t>& part = y < cut ? top : bottom;
      for (int x = 0; x < c.dw; ++x) ASSERT_EQ(part.at(x, y), want.at(x, y)) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AreaGeneralTest,
                         ::testing::Values(GeneralCase{"Pyramid240x135", 240, 135, 120, 67},
                                           GeneralCase{"Pyramid60x33", 60, 33, 30, 16},
                                           GeneralCase{"Pyramid501x283", 125, 70, 62, 35},
                                           GeneralCase{"Wide1280", 1280, 72, 960, 54},
                                           GeneralCase{"Width2p02", 101, 100, 50, 50},
                                           GeneralCase{"Nine2p25", 9, 9, 4, 4},
                                           GeneralCase{"Ten3p33", 10, 10, 3, 3},
                                           GeneralCase{"Frame", 960, 540, 640, 360},
                                           GeneralCase{"ToOneRow", 17, 13, 5, 1},
                                           GeneralCase{"Slight", 33, 31, 32, 30}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(AreaGeneral, ConstantStaysConstantAndRangesMatchTheWhole) {
  model::Img<uint8_t> s(101, 77);
  for (auto& v : s.px) v = 200;
  const model::Img<uint8_t> d = runArea(s, 50, 30);
  for (uint8_t v : d.px) ASSERT_EQ(v, 200);
  std::mt19937 rng(9);
  const model::Img<uint8_t> r = randomImage<uint8_t>(101, 77, 1, rng);
  const model::Img<uint8_t> whole = runArea(r, 50, 30);
  const model::Img<uint8_t> top = runArea(r, 50, 30, 0, 13), bottom = runArea(r, 50, 30, 13, 30);
  for (int y = 0; y < 30; ++y) {
    const model::Img<uint8_t>& part = y < 13 ? top : bottom;
    for (int x = 0; x < 50; ++x) ASSERT_EQ(part.at(x, y), whole.at(x, y)) << x << "," << y;
  }
}

// The enlargement formula, taken pixel by pixel.
model::Img<uint8_t> areaEnlargeModel(const model::Img<uint8_t>& s, int dw, int dh) {
  struct W {
    int s, w0, w1;
  };
  auto tap = [](int srcLen, int dstLen, int x) {
    const double scale = static_cast<double>(srcLen) / dstLen;
    int si = static_cast<int>(x * scale);
    double f = (x + 1) - (si + 1.0) * dstLen / srcLen;
    f = f <= 0 ? 0 : f - std::floor(f);
    if (si + 1 >= srcLen) {
      si = std::min(si, srcLen - 1);
      f = 0;
    }
    return W{si, static_cast<int>(std::floor((1 - f) * 2048 + 0.5)),
             static_cast<int>(std::floor(f * 2048 + 0.5))};
  };
  model::Img<uint8_t> d(dw, dh);
  for (int y = 0; y < dh; ++y) {
    const W ty = tap(s.h, dh, y);
    for (int x = 0; x < dw; ++x) {
      const W tx = tap(s.w, dw, x);
      auto h = [&](int row) {
        return tx.w0 * s.at(tx.s, row) + tx.w1 * s.at(std::min(tx.s + 1, s.w - 1), row);
      };
      const int v = (((ty.w0 * (h(ty.s) >> 4)) >> 16) +
                     ((ty.w1 * (h(std::min(ty.s + 1, s.h - 1)) >> 4)) >> 16) + 2) >>
                    2;
      d.at(x, y) = static_cast<uint8_t>(std::min(255, std::max(0, v)));
    }
  }
  return d;
}

TEST(AreaEnlarge, FollowsTheBlendFormula) {
  const int sizes[][4] = {{10, 10, 15, 15}, {7, 5, 21, 5}, {40, 30, 20, 45},
                          {3, 3, 8, 8},     {1, 1, 4, 3},  {64, 36, 100, 50}};
  std::mt19937 rng(21);
  for (const auto& sz : sizes) {
    const model::Img<uint8_t> s = randomImage<uint8_t>(sz[0], sz[1], 1, rng);
    EXPECT_EQ(firstDifference(runArea(s, sz[2], sz[3]), areaEnlargeModel(s, sz[2], sz[3])), -1)
        << sz[0] << "x" << sz[1] << " -> " << sz[2] << "x" << sz[3];
  }
}

TEST(AreaEnlarge, HalfwayPixelsAreTheMean) {
  // 2 -> 3: the middle column straddles both source pixels equally.
  model::Img<uint8_t> s(2, 1);
  s.px = {10, 200};
  const model::Img<uint8_t> d = runArea(s, 3, 1);
  EXPECT_EQ(d.at(0, 0), 10);
  EXPECT_EQ(d.at(1, 0), 105);
  EXPECT_EQ(d.at(2, 0), 200);
}

TEST(AreaSameSize, CopiesTheRows) {
  std::mt19937 rng(4);
  const model::Img<uint8_t> s = randomImage<uint8_t>(23, 9, 1, rng);
  EXPECT_EQ(firstDifference(runArea(s, 23, 9), s), -1);
}

}  // namespace
