// Stripes, Sobel gradients, border replication, flow resampling, structure tensor and
// densification on small hand-made planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dis_densify.h"
#include "dis_flow_resize.h"
#include "dis_patch_search.h"
#include "dis_pyramid.h"
#include "dis_stripes.h"
#include "dis_structure_tensor.h"

namespace {

// A plane in a std::vector with a stride a little larger than the row.
template <typename T>
struct Plane {
  int w, h, strideElems;
  std::vector<T> v;
  Plane(int width, int height, uint32_t format, T fillValue = T())
      : w(width),
        h(height),
        strideElems(width + 3),
        v(static_cast<size_t>(strideElems) * (height + 1), fillValue) {
    img.format = format;
    img.width = width;
    img.height = height;
    img.data[0] = reinterpret_cast<uint8_t*>(v.data());
    img.stride[0] = static_cast<int32_t>(sizeof(T)) * strideElems;
  }
  T& at(int x, int y) { return v[static_cast<size_t>(y) * strideElems + x]; }
  T* row(int y) { return &at(0, y); }
  druImage img{};
};

TEST(DisStripes, DivisionMatchesTheStageTable) {
  struct Case {
    int32_t count;
    int32_t stripe;
    dis::RowRange expected;
  };
  const Case cases[] = {
      {5, 0, {0, 1}},   {5, 4, {4, 5}},    {5, 5, {5, 5}},    {5, 7, {5, 5}},
      {92, 0, {0, 12}}, {92, 7, {84, 92}}, {93, 7, {84, 93}}, {8, 3, {3, 4}},
      {8, 7, {7, 8}},   {1, 0, {0, 1}},    {1, 1, {1, 1}},
  };
  for (const Case& c : cases) {
    const dis::RowRange r = dis::stripeRows(c.count, 8, c.stripe);
    EXPECT_EQ(r.begin, c.expected.begin) << c.count << " stripe " << c.stripe;
    EXPECT_EQ(r.end, c.expected.end) << c.count << " stripe " << c.stripe;
  }
  EXPECT_EQ(dis::stripeHeight(92, 8), 12);
  EXPECT_EQ(dis::stripeHeight(93, 8), 12);
}

TEST(DisStripes, JobsRunInOrderAndOrTheirResults) {
  std::vector<int> order;
  const int32_t rc = dis::runJobs(
      [&] {
        order.push_back(0);
        return 1;
      },
      [&] {
        order.push_back(1);
        return 4;
      });
  EXPECT_EQ(rc, 5);
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
}

// Ramps make every gradient known in closed form: a slope of 10 per pixel gives 80 inside, and
// the mirrored border (index -1 reads 1, w reads w - 2) gives 0 at both ends.
TEST(DisSobel, RampsAndMirroredBorders) {
  struct Case {
    int w, h;
    bool horizontal;
  };
  for (const Case c : {Case{4, 3, true}, Case{4, 3, false}, Case{1, 5, true}, Case{5, 1, false},
                       Case{2, 2, true}}) {
    Plane<uint8_t> img(c.w, c.h, kDruFormatU8);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x)
        img.at(x, y) = static_cast<uint8_t>(10 * (c.horizontal ? x : y));
    }
    Plane<int16_t> gx(c.w, c.h, kDruFormatS16, 777), gy(c.w, c.h, kDruFormatS16, 777);
    dis::sobelGradients(img.img, gx.img, gy.img);
    const int along = c.horizontal ? c.w : c.h;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const int p = c.horizontal ? x : y;
        const int expected = (p == 0 || p == along - 1) ? 0 : 80;
        EXPECT_EQ(c.horizontal ? gx.at(x, y) : gy.at(x, y), expected) << c.w << "x" << c.h;
        EXPECT_EQ(c.horizontal ? gy.at(x, y) : gx.at(x, y), 0) << c.w << "x" << c.h;
      }
      EXPECT_EQ(gx.row(y)[c.w], 777) << "wrote past the row";
    }
  }
  // A single bright pixel at (1, 1): row -1 mirrors to row 1, so the top row sees it twice.
  Plane<uint8_t> dot(4, 4, kDruFormatU8, 0);
  dot.at(1, 1) = 1;
  Plane<int16_t> gx(4, 4, kDruFormatS16), gy(4, 4, kDruFormatS16);
  dis::sobelGradients(dot.img, gx.img, gy.img);
  EXPECT_EQ(gx.at(2, 1), -2);
  EXPECT_EQ(gx.at(2, 0), -2);
  EXPECT_EQ(gx.at(0, 1), 0);
  EXPECT_EQ(gy.at(1, 2), -2);
  EXPECT_EQ(gy.at(0, 2), -2);  // column -1 mirrors to column 1
  EXPECT_EQ(gy.at(1, 0), 0);
}

TEST(DisBorder, EdgesAndCornersReplicate) {
  const int w = 3, h = 2, b = 2;
  Plane<uint8_t> full(w + 2 * b, h + 2 * b, kDruFormatU8, 0);
  const uint8_t inner[2][3] = {{1, 2, 3}, {4, 5, 6}};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) full.at(x + b, y + b) = inner[y][x];
  }
  dis::fillReplicatedBorder(full.img, b, w, h);
  for (int y = 0; y < h + 2 * b; ++y) {
    for (int x = 0; x < w + 2 * b; ++x) {
      const int iy = std::min(std::max(y - b, 0), h - 1), ix = std::min(std::max(x - b, 0), w - 1);
      EXPECT_EQ(full.at(x, y), inner[iy][ix]) << x << "," << y;
    }
  }
}

TEST(DisFlowResize, FourTimesPathHasTheKnownWeights) {
  Plane<float> src(2, 1, kDruFormatF32);
  src.at(0, 0) = 0.0f;
  src.at(1, 0) = 8.0f;
  Plane<float> dst(8, 4, kDruFormatF32, -1.0f);
  ASSERT_EQ(dis::resizeFlowPlane(src.img, dst.img, 0, 4, 4.0f, nullptr), 0);
  const float expected[8] = {0, 0, 4, 12, 20, 28, 32, 32};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) EXPECT_FLOAT_EQ(dst.at(x, y), expected[x]) << x << "," << y;
    EXPECT_EQ(dst.row(y)[8], -1.0f);
  }
}

TEST(DisFlowResize, FourTimesPathEqualsTheGeneralRule) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-20.0f, 20.0f);
  for (const auto& size : {std::pair<int, int>{60, 34}, {1, 1}, {5, 2}}) {
    Plane<float> src(size.first, size.second, kDruFormatF32);
    for (auto& v : src.v) v = d(rng);
    Plane<float> fast(4 * size.first, 4 * size.second, kDruFormatF32);
    Plane<float> general(4 * size.first, 4 * size.second, kDruFormatF32);
    ASSERT_EQ(dis::resizeFlowPlane(src.img, fast.img, 0, fast.h, 4.0f, nullptr), 0);
    // Multiplier 2 takes the general path; doubling is exact.
    ASSERT_EQ(dis::resizeFlowPlane(src.img, general.img, 0, general.h, 2.0f, nullptr), 0);
    for (int y = 0; y < fast.h; ++y) {
      for (int x = 0; x < fast.w; ++x) {
        ASSERT_EQ(fast.at(x, y), 2.0f * general.at(x, y)) << size.first << " " << x << "," << y;
      }
    }
  }
}

// Doubled rows (every level-to-level step of an even width) have their own pass. Values in
// eighths and heights scaled by 1, 2 or 4 keep every product and sum exact, so the general rule
// in double must match exactly: widths 1 and 2 (the edges alone), odd widths and heights,
// other multipliers.
TEST(DisFlowResize, DoubledRowsFollowTheGeneralRule) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> d(-160, 160);
  struct Case {
    int w, h, dh;
    float m;
  };
  for (const Case& c : {Case{1, 1, 2, 2.0f}, Case{2, 3, 6, 2.0f}, Case{37, 5, 10, 2.0f},
                        Case{120, 7, 28, 1.0f}, Case{9, 4, 4, 0.5f}}) {
    Plane<float> src(c.w, c.h, kDruFormatF32);
    for (auto& v : src.v) v = static_cast<float>(d(rng)) / 8.0f;
    Plane<float> dst(2 * c.w, c.dh, kDruFormatF32, -3.0f);
    ASSERT_EQ(dis::resizeFlowPlane(src.img, dst.img, 0, c.dh, c.m, nullptr), 0);
    auto tap = [](double scale, int i, int n, int* l, int* r) {
      const double p = scale * (i + 0.5) - 0.5;
      *l = static_cast<int>(std::max(p, 0.0));
      *r = static_cast<int>(std::min(p + 1, n - 1.0));
      return std::fabs(p - *l);
    };
    for (int y = 0; y < c.dh; ++y) {
      int t, b;
      const double ty = tap(static_cast<double>(c.h) / c.dh, y, c.h, &t, &b);
      for (int x = 0; x < 2 * c.w; ++x) {
        int l, r;
        const double tx = tap(0.5, x, c.w, &l, &r);
        const double top = (1 - tx) * src.at(l, t) + tx * src.at(r, t);
        const double bot = (1 - tx) * src.at(l, b) + tx * src.at(r, b);
        ASSERT_EQ(dst.at(x, y), static_cast<float>(c.m * ((1 - ty) * top + ty * bot)))
            << c.w << "x" << c.h << " " << x << "," << y;
      }
      EXPECT_EQ(dst.row(y)[2 * c.w], -3.0f) << "wrote past the row";
    }
  }
}

// Input width 2002 gives a 500-wide level; the output is not 4x it, so the general rule
// (checked here in double precision) fills it with multiplier 4. Only the asked rows change.
TEST(DisFlowResize, GeneralRuleAndRowRange) {
  Plane<float> src(500, 3, kDruFormatF32);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 500; ++x) src.at(x, y) = static_cast<float>(x % 17) * 0.25f + y;
  }
  Plane<float> dst(2002, 12, kDruFormatF32, -7.0f);
  ASSERT_EQ(dis::resizeFlowPlane(src.img, dst.img, 2, 10, 4.0f, nullptr), 0);
  auto tap = [](double scale, int i, int n, int* l, int* r) {
    const double c = scale * (i + 0.5) - 0.5;
    *l = static_cast<int>(std::max(c, 0.0));
    *r = static_cast<int>(std::min(c + 1, n - 1.0));
    return std::fabs(c - *l);
  };
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 2002; ++x) {
      if (y < 2 || y >= 10) {
        ASSERT_EQ(dst.at(x, y), -7.0f);
        continue;
      }
      int l, r, t, b;
      const double tx = tap(500.0 / 2002.0, x, 500, &l, &r);
      const double ty = tap(3.0 / 12.0, y, 3, &t, &b);
      const double top = (1 - tx) * src.at(l, t) + tx * src.at(r, t);
      const double bot = (1 - tx) * src.at(l, b) + tx * src.at(r, b);
      ASSERT_NEAR(dst.at(x, y), 4.0 * ((1 - ty) * top + ty * bot), 1e-3) << x << "," << y;
    }
  }
  druImage empty{};
  EXPECT_EQ(dis::resizeFlowPlane(empty, dst.img, 0, 1, 1.0f, nullptr), -1);
  EXPECT_EQ(dis::resizeFlowPlane(src.img, empty, 0, 1, 1.0f, nullptr), -1);
  EXPECT_EQ(dis::resizeFlowPlane(src.img, dst.img, 0, 13, 1.0f, nullptr), 3);
}

// The patch sums against a direct sum over every patch, for the vectorised shapes and others;
// and the same planes from the rows and the patch rows taken in pieces, as the flow's stripes
// take them (uneven cuts, a piece of one row or patch row, an empty piece).
TEST(DisStructureTensor, PatchSumsEqualDirectSums) {
  struct Case {
    int w, h, ps, s;
  };
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> d(-1020, 1020);
  for (const Case c :
       {Case{64, 40, 8, 4},   Case{67, 37, 8, 4},   Case{72, 24, 8, 8},   Case{61, 29, 8, 8},
        Case{30, 21, 4, 3},   Case{26, 19, 6, 4},   Case{8, 8, 8, 4},     Case{16, 9, 4, 8},
        Case{301, 20, 8, 4},  Case{290, 30, 12, 8}, Case{270, 40, 16, 4}, Case{200, 70, 32, 32},
        Case{75, 30, 12, 12}, Case{50, 20, 8, 12},  Case{480, 40, 8, 6},  Case{203, 23, 8, 6},
        Case{41, 17, 8, 2},   Case{99, 31, 10, 6},  Case{64, 30, 14, 10}, Case{37, 25, 6, 6},
        Case{30, 20, 8, 10}}) {
    Plane<int16_t> gx(c.w, c.h, kDruFormatS16), gy(c.w, c.h, kDruFormatS16);
    for (auto& v : gx.v) v = static_cast<int16_t>(d(rng));
    for (auto& v : gy.v) v = static_cast<int16_t>(d(rng));
    const int nx = (c.w - c.ps) / c.s + 1, ny = (c.h - c.ps) / c.s + 1;
    std::vector<int32_t> rowStore(5 * nx * c.h), sumStore(5 * nx * ny, -1);
    int32_t* rows[5];
    int32_t* sums[5];
    for (int q = 0; q < 5; ++q) {
      rows[q] = rowStore.data() + q * nx * c.h;
      sums[q] = sumStore.data() + q * nx * ny;
    }
    dis::computeStructureTensor(gx.img, gy.img, {c.h, c.ps, c.s, nx, ny}, rows, sums);
    for (int b = 0; b < ny; ++b) {
      for (int u = 0; u < nx; ++u) {
        int64_t e[5] = {};
        for (int y = b * c.s; y < b * c.s + c.ps; ++y) {
          for (int x = u * c.s; x < u * c.s + c.ps; ++x) {
            const int64_t a = gx.at(x, y), g = gy.at(x, y);
            e[0] += a * a;
            e[1] += g * g;
            e[2] += a * g;
            e[3] += a;
            e[4] += g;
          }
        }
        for (int q = 0; q < 5; ++q) {
          ASSERT_EQ(sums[q][b * nx + u], e[q]) << c.w << "x" << c.h << " ps " << c.ps << " s "
                                               << c.s << " patch " << u << "," << b << " sum " << q;
        }
      }
    }
    const dis::TensorGeometry g{c.h, c.ps, c.s, nx, ny};
    const int used = (ny - 1) * c.s + c.ps;
    std::vector<int32_t> pieceRows(rowStore.size(), -1), pieceSums(sumStore.size(), -2);
    int32_t* pr[5];
    int32_t* ps[5];
    for (int q = 0; q < 5; ++q) {
      pr[q] = pieceRows.data() + q * nx * c.h;
      ps[q] = pieceSums.data() + q * nx * ny;
    }
    const int rowCuts[] = {0, 1, used / 3, used / 3, used - 1, used};
    for (int i = 0; i + 1 < 6; ++i) {
      dis::structureTensorRows(gx.img, gy.img, g, rowCuts[i], rowCuts[i + 1], pr);
    }
    const int patchCuts[] = {0, ny / 2, ny / 2, ny - 1 > ny / 2 ? ny - 1 : ny / 2, ny};
    for (int i = 0; i + 1 < 5; ++i) {
      dis::structureTensorPatches(g, pr, patchCuts[i], patchCuts[i + 1], ps);
    }
    EXPECT_TRUE(std::equal(sumStore.begin(), sumStore.end(), pieceSums.begin()))
        << c.w << "x" << c.h << " ps " << c.ps << " s " << c.s;
  }
}

// The matching sums against their definitions, computed pixel by pixel in 64 bits: 8 x 8
// patches packed (rows of 8) and in strided planes, also laid out in pixel pairs, other sizes,
// and contents at the extremes, where the 16-bit sum of the four terms wraps and r reaches
// -32768.
TEST(DisPatchSums, MatchTheirDefinitions) {
  struct Case {
    int ps, i0Stride, gradStride;
    const char* contents;  // "random", "high" (T = 255, I0 = 0), "low" (T = 0, I0 = 255)
    int16_t q[4];          // 0: from fixedWeights of a random position
  };
  const Case cases[] = {
      {8, 8, 8, "random", {}},
      {8, 13, 11, "random", {}},
      {8, 8, 8, "high", {32767, 32767, 32767, 32767}},
      {8, 21, 9, "low", {32767, 32767, 32767, 32767}},
      {8, 8, 8, "low", {0, 0, 0, 0}},
      {8, 8, 8, "high", {16384, 16384, 0, 0}},
      {12, 15, 14, "random", {}},
      {5, 9, 7, "high", {32767, 32767, 32767, 32767}},
  };
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> pixel(0, 255), grad(-1020, 1020);
  std::uniform_real_distribution<float> frac(0.0f, 1.0f);
  for (const Case& c : cases) {
    for (int round = 0; round < 20; ++round) {
      const int tStride = c.ps + 7;
      std::vector<uint8_t> i0(c.i0Stride * c.ps), t(tStride * (c.ps + 1) + 16);
      std::vector<int16_t> ix(c.gradStride * c.ps), iy(ix.size());
      const bool high = std::strcmp(c.contents, "high") == 0;
      const bool low = std::strcmp(c.contents, "low") == 0;
      for (auto& v : i0) v = static_cast<uint8_t>(high ? 0 : low ? 255 : pixel(rng));
      for (auto& v : t) v = static_cast<uint8_t>(high ? 255 : low ? 0 : pixel(rng));
      for (auto& v : ix) v = static_cast<int16_t>(high || low ? 1020 : grad(rng));
      for (auto& v : iy) v = static_cast<int16_t>(high || low ? -1020 : grad(rng));
      const float fx = frac(rng), fy = frac(rng);
      const float w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
      int16_t q[4] = {c.q[0], c.q[1], c.q[2], c.q[3]};
      if (std::strcmp(c.contents, "random") == 0) dis::fixedWeights(w, q);
      const dis::PatchView view{i0.data(),    c.i0Stride, ix.data(), iy.data(),
                                c.gradStride, t.data(),   tStride,   c.ps};
      int64_t fixed[4] = {}, whole[4] = {};
      float lanes[4][8] = {};
      for (int k = 0; k < c.ps; ++k) {
        for (int i = 0; i < c.ps; ++i) {
          const uint8_t* t0 = &t[k * tStride + i];
          const uint8_t* t1 = t0 + tStride;
          int sum = 0;
          const int px[4] = {t0[0], t0[1], t1[0], t1[1]};
          for (int m = 0; m < 4; ++m) sum += (px[m] * 128 * q[m]) >> 15;
          const int i0v = i0[k * c.i0Stride + i];
          const int64_t gx = ix[k * c.gradStride + i], gy = iy[k * c.gradStride + i];
          const int64_t rf = static_cast<int16_t>(static_cast<uint16_t>(sum - i0v * 128));
          const int64_t rw = t0[0] - i0v;
          const int64_t rs[2] = {rf, rw};
          int64_t* out[2] = {fixed, whole};
          for (int o = 0; o < 2; ++o) {
            out[o][0] += rs[o];
            out[o][1] += rs[o] * rs[o];
            out[o][2] += rs[o] * gx;
            out[o][3] += rs[o] * gy;
          }
          const float v = ((w[0] * px[0] + w[1] * px[1]) + w[2] * px[2]) + w[3] * px[3];
          const float r = v - static_cast<float>(i0v);
          lanes[0][i % 8] += r;
          lanes[1][i % 8] += r * r;
          lanes[2][i % 8] += r * static_cast<float>(gx);
          lanes[3][i % 8] += r * static_cast<float>(gy);
        }
      }
      float flt[4];
      for (int m = 0; m < 4; ++m) {
        const float* l = lanes[m];
        flt[m] = ((l[0] + l[4]) + (l[1] + l[5])) + ((l[2] + l[6]) + (l[3] + l[7]));
      }
      const std::string what = std::string(c.contents) + " ps " + std::to_string(c.ps) +
                               " strides " + std::to_string(c.i0Stride) + "/" +
                               std::to_string(c.gradStride) + " round " + std::to_string(round);
      for (bool gradients : {false, true}) {
        dis::PatchSumsI fi, wi;
        dis::PatchSumsF ff;
        dis::patchSumsFixed(view, q, gradients, &fi);
        dis::patchSumsWhole(view, gradients, &wi);
        dis::patchSumsFloat(view, w, gradients, &ff);
        const int64_t g = gradients ? 1 : 0;
        EXPECT_EQ(fi.sr, fixed[0]) << what;
        EXPECT_EQ(fi.sr2, fixed[1]) << what;
        EXPECT_EQ(fi.srx, g * fixed[2]) << what;
        EXPECT_EQ(fi.sry, g * fixed[3]) << what;
        EXPECT_EQ(wi.sr, whole[0]) << what;
        EXPECT_EQ(wi.sr2, whole[1]) << what;
        EXPECT_EQ(wi.srx, g * whole[2]) << what;
        EXPECT_EQ(wi.sry, g * whole[3]) << what;
        EXPECT_EQ(ff.sr, flt[0]) << what;
        EXPECT_EQ(ff.sr2, flt[1]) << what;
        EXPECT_EQ(ff.srx, gradients ? flt[2] : 0.0f) << what;
        EXPECT_EQ(ff.sry, gradients ? flt[3] : 0.0f) << what;
      }
      if (c.ps == 8) {
        dis::PatchPairs8 pairs;
        dis::packPatchPairs8(view, &pairs);
        const uint16_t uq[4] = {static_cast<uint16_t>(q[0]), static_cast<uint16_t>(q[1]),
                                static_cast<uint16_t>(q[2]), static_cast<uint16_t>(q[3])};
        dis::PatchSumsI pi;
        dis::patchSumsFixedPairs8(pairs, t.data(), tStride, uq, &pi);
        EXPECT_EQ(pi.sr, fixed[0]) << what << " pairs";
        EXPECT_EQ(pi.sr2, fixed[1]) << what << " pairs";
        EXPECT_EQ(pi.srx, fixed[2]) << what << " pairs";
        EXPECT_EQ(pi.sry, fixed[3]) << what << " pairs";
      }
    }
  }
}

TEST(DisReciprocal, EstimateAndRefinement) {
  // 8-bit estimates of the hardware table.
  EXPECT_EQ(dis::reciprocalEstimate(1.0f), 0.998046875f);
  EXPECT_EQ(dis::reciprocalEstimate(2.0f), 0.4990234375f);
  EXPECT_EQ(dis::reciprocalEstimate(-4.0f), -0.24951171875f);
  EXPECT_EQ(dis::reciprocalEstimate(3.0f), 0.3330078125f);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(1.0f / 255.0f, 300.0f);
  for (int i = 0; i < 10000; ++i) {
    const float v = d(rng);
    EXPECT_NEAR(dis::reciprocalEstimate(v) * v, 1.0f, 1.0f / 256.0f) << v;
    EXPECT_NEAR(dis::refinedReciprocal(v) * v, 1.0f, 3e-7f) << v;
  }
}

uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

float fromBits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// The estimate against the integer form of the hardware table, sign | (253 - e) << 23 |
// round(2^18 / (index + 256.5)) << 15 with the top 8 fraction bits as index: every significand
// of one binade of both signs, and the ends of the domain and some binades in between.
TEST(DisReciprocal, EstimateEqualsTheIntegerTableForEverySignificand) {
  auto expected = [](uint32_t d) {
    const uint32_t e = (d >> 23) & 0xFFu, index = (d >> 15) & 0xFFu;
    const uint32_t q = ((1u << 19) / (2 * (256 + index) + 1) + 1) / 2;
    return (d & 0x80000000u) | ((253u - e) << 23) | ((q & 0xFFu) << 15);
  };
  int64_t mismatches = 0;
  uint32_t firstBad = 0;
  auto check = [&](uint32_t d) {
    if (bits(dis::reciprocalEstimate(fromBits(d))) != expected(d) && mismatches++ == 0)
      firstBad = d;
  };
  for (uint32_t m = 0; m < (1u << 23); ++m) {
    check((127u << 23) | m);
    check(0x80000000u | (134u << 23) | m);
  }
  for (uint32_t e : {2u, 3u, 100u, 128u, 200u, 251u, 252u}) {
    for (uint32_t m = 0; m < (1u << 23); m += 127) check((e << 23) | m);
  }
  EXPECT_EQ(mismatches, 0) << "first at 0x" << std::hex << firstBad;
}

// The refinement computes each Newton-Raphson term 2 - d * x rounded once, without double
// precision; here it is checked against the double-precision form, where d * x and the
// difference are exact, for every significand of d in [1, 2) of both signs. Every step scales
// exactly with a power of two of d, so this covers the whole domain; other binades are sampled.
TEST(DisReciprocal, RefinementEqualsTheDoublePrecisionNewtonSteps) {
  auto expected = [](float d) {
    float x = dis::reciprocalEstimate(d);
    for (int step = 0; step < 2; ++step) {
      x = static_cast<float>(2.0 - static_cast<double>(d) * static_cast<double>(x)) * x;
    }
    return x;
  };
  int64_t mismatches = 0;
  float firstBad = 0.0f;
  auto check = [&](float d) {
    if (bits(dis::refinedReciprocal(d)) != bits(expected(d))) {
      if (mismatches++ == 0) firstBad = d;
    }
  };
  for (uint32_t m = 0; m < (1u << 23); ++m) {
    check(fromBits((127u << 23) | m));
    check(fromBits(0x80000000u | (127u << 23) | m));
  }
  for (uint32_t e = 2; e <= 252; ++e) {
    for (uint32_t m = 0; m < (1u << 23); m += 8191) check(fromBits((e << 23) | m));
  }
  EXPECT_EQ(mismatches, 0) << "first at " << firstBad;
}

// A level with constant images: every weight is 1 and a pixel's flow is the plain mean of the
// covering patches.
struct FlatLevel {
  int w, h, ps = 8, s = 4, nx, ny;
  Plane<uint8_t> i0, i1;
  std::vector<float> sx, sy;
  Plane<float> ux, uy;
  FlatLevel(int width, int height)
      : w(width),
        h(height),
        nx((width - 8) / 4 + 1),
        ny((height - 8) / 4 + 1),
        i0(width, height, kDruFormatU8, 90),
        i1(width, height, kDruFormatU8, 90),
        sx(static_cast<size_t>(nx) * ny),
        sy(sx.size()),
        ux(width, height, kDruFormatF32, -5.0f),
        uy(width, height, kDruFormatF32, -5.0f) {}
  void run() {
    dis::DensificationBody body{};
    body.level = {w,
                  h,
                  ps,
                  s,
                  nx,
                  sx.data(),
                  sy.data(),
                  i0.img.data[0],
                  i0.img.stride[0],
                  i1.img.data[0],
                  i1.img.stride[0]};
    body.stripes = 8;
    body.stripeHeight = dis::stripeHeight(h, 8);
    body.ux = &ux.img;
    body.uy = &uy.img;
    EXPECT_EQ(dis::runStripes(body, 8), 0);
  }
};

TEST(DisDensify, RightMarginUsesTheLastPatchColumn) {
  FlatLevel lv(501, 8);
  ASSERT_EQ(lv.nx, 124);
  for (int u = 0; u < lv.nx; ++u) {
    lv.sx[u] = 0.01f * u;
    lv.sy[u] = -0.02f * u;
  }
  // Pointing far outside: sampled clamped, averaged unchanged.
  lv.sx[123] = 1000.0f;
  lv.run();
  for (int y = 0; y < 8; ++y) {
    for (int x = 496; x < 501; ++x) {
      EXPECT_NEAR(lv.ux.at(x, y), 1000.0f, 1e-3f) << x;
      EXPECT_NEAR(lv.uy.at(x, y), -0.02f * 123, 1e-5f) << x;
    }
    EXPECT_NEAR(lv.ux.at(495, y), (1000.0f + 0.01f * 122) / 2, 1e-3f);
    EXPECT_NEAR(lv.ux.at(2, y), 0.0f, 1e-6f);
    EXPECT_NEAR(lv.ux.at(5, y), 0.01f / 2, 1e-6f);
    EXPECT_EQ(lv.ux.row(y)[501], -5.0f);
  }
}

TEST(DisDensify, BottomMarginAndStripeRows) {
  // H = 93: patch rows start every 4 rows up to 84; rows 88..92 see only the last patch row.
  FlatLevel lv(8, 93);
  ASSERT_EQ(lv.ny, 22);
  for (int b = 0; b < lv.ny; ++b) lv.sy[b] = static_cast<float>(b);
  lv.run();
  for (int y = 0; y < 93; ++y) {
    float expected;
    if (y < 4) {
      expected = 0;
    } else if (y >= 88) {
      expected = 21;
    } else {
      expected = static_cast<float>(y / 4 - 1) + 0.5f;
    }
    EXPECT_NEAR(lv.uy.at(3, y), expected, 1e-5f) << y;
  }
}

// One pixel seen by two patches: one reproduces it (weight 1), one misses by 4 (weight 1/4).
TEST(DisDensify, WeightsFollowTheWarpedDifference) {
  FlatLevel lv(12, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 6; x < 12; ++x) lv.i1.at(x, y) = 94;
  }
  lv.sx = {0.0f, 2.0f};
  lv.sy = {0.0f, 0.0f};
  lv.run();
  EXPECT_NEAR(lv.ux.at(4, 3), (1.0f * 0 + 0.25f * 2) / 1.25f, 1e-6f);
  EXPECT_NEAR(lv.ux.at(0, 3), 0.0f, 1e-6f);
  EXPECT_NEAR(lv.ux.at(10, 3), 2.0f, 1e-6f);
  EXPECT_NEAR(lv.uy.at(4, 3), 0.0f, 1e-6f);
}

}  // namespace
