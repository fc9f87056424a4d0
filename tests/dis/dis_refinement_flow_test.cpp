// The refinement object on matrix headers (inputs, mask, working matrices) and the flow
// estimator with refinement iterations: accuracy against the same preset without them, zero
// motion, skipping the finest level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dis_optical_flow.h"
#include "dis_refinement.h"
#include "log_capture.h"
#include "nerk_mat.h"

namespace {

constexpr int32_t kU8 = nerkMatMakeType(kNerkMat8U, 1);
constexpr int32_t kF32 = nerkMatMakeType(kNerkMat32F, 1);

double texture(double x, double y) {
  return 128.0 + 40.0 * std::sin(0.11 * x + 0.07 * y) + 30.0 * std::sin(0.05 * x - 0.13 * y + 1.0) +
         25.0 * std::sin(0.17 * x + 0.23 * y + 2.0) + 20.0 * std::cos(0.29 * x - 0.19 * y);
}

// A small affine motion: flow(x) = A x + t - x.
struct Motion {
  double a11 = 1, a12 = 0, a21 = 0, a22 = 1, tx = 0, ty = 0;
  double u(double x, double y) const { return a11 * x + a12 * y + tx - x; }
  double v(double x, double y) const { return a21 * x + a22 * y + ty - y; }
};

// A zoom by 3 % with a rotation of about one degree and a shift.
Motion smallAffine() {
  Motion m;
  m.a11 = 1.03;
  m.a12 = 0.02;
  m.a21 = -0.02;
  m.a22 = 0.97;
  m.tx = 1.3;
  m.ty = -0.7;
  return m;
}

// I0 = T(x), I1 = T(A^-1 (x - t)), so that I1(x + flow(x)) = I0(x); planes with the slack rows
// the estimator's vector loads may touch.
struct FlowPair {
  int w, h;
  std::vector<uint8_t> i0, i1;
  std::vector<float> u, v;
  FlowPair(int width, int height, const Motion& m)
      : w(width),
        h(height),
        i0(static_cast<size_t>(w) * (h + 8) + 256),
        i1(i0.size()),
        u(static_cast<size_t>(w) * h),
        v(u.size()) {
    const double det = m.a11 * m.a22 - m.a12 * m.a21;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        i0[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::lround(texture(x, y)));
        const double dx = x - m.tx, dy = y - m.ty;
        const double sx = (m.a22 * dx - m.a12 * dy) / det, sy = (-m.a21 * dx + m.a11 * dy) / det;
        i1[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::lround(texture(sx, sy)));
      }
    }
  }
  int32_t run(druDisOpticalFlow& f) {
    const druImage a{kDruFormatU8, w, h, {i0.data()}, {w}};
    const druImage b{kDruFormatU8, w, h, {i1.data()}, {w}};
    const druImage fx{kDruFormatF32, w, h, {reinterpret_cast<uint8_t*>(u.data())}, {4 * w}};
    const druImage fy{kDruFormatF32, w, h, {reinterpret_cast<uint8_t*>(v.data())}, {4 * w}};
    return f.calc(a, b, fx, fy, 0);
  }
  // Mean end-point error away from a margin where the motion leaves the picture.
  double meanEpe(const Motion& m, int margin) const {
    double sum = 0;
    int n = 0;
    for (int y = margin; y < h - margin; ++y) {
      for (int x = margin; x < w - margin; ++x) {
        const size_t i = static_cast<size_t>(y) * w + x;
        sum += std::hypot(u[i] - m.u(x, y), v[i] - m.v(x, y));
        ++n;
      }
    }
    return sum / n;
  }
};

// One level's planes as matrices: a textured I0, I1 = I0 moved by (0.4, -0.3), and a flow.
struct Level {
  int w, h;
  nerkMat i0, i1, ux, uy;
  Level(int width, int height, float u0, float v0)
      : w(width),
        h(height),
        i0(height, width, kU8),
        i1(height, width, kU8),
        ux(height, width, kF32),
        uy(height, width, kF32) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        i0.at<uint8_t>(y, x) = static_cast<uint8_t>(std::lround(texture(3 * x, 3 * y)));
        i1.at<uint8_t>(y, x) =
            static_cast<uint8_t>(std::lround(texture(3 * (x - 0.4), 3 * (y + 0.3))));
      }
    }
    ux.setTo(u0);
    uy.setTo(v0);
  }
  std::vector<float> flat(const nerkMat& m) const {
    std::vector<float> out;
    for (int y = 0; y < h; ++y) out.insert(out.end(), m.ptr<float>(y), m.ptr<float>(y) + w);
    return out;
  }
};

TEST(RefinementObject, DefaultsOfTheFields) {
  druDisVariationalRefinement r;
  EXPECT_EQ(r.outerIterations, 5);
  EXPECT_EQ(r.innerIterations, 5);
  EXPECT_FLOAT_EQ(r.omega, 1.6f);
  EXPECT_FLOAT_EQ(r.alpha, 20.0f);
  EXPECT_FLOAT_EQ(r.delta, 5.0f);
  EXPECT_FLOAT_EQ(r.gamma, 10.0f);
  EXPECT_FLOAT_EQ(r.zeta, 0.1f);
  EXPECT_FLOAT_EQ(r.epsilon, 0.001f);
  EXPECT_FALSE(r.useMask);
  EXPECT_EQ(r.memHandle, nullptr);
}

TEST(RefinementObject, RefusesMismatchedInputsAndLeavesTheFlow) {
  Level lv(24, 18, 0.25f, 0.0f);
  nerkMat small(17, 24, kF32), wrongType(18, 24, kU8), empty;
  small.setTo(0.0);
  struct Case {
    const char* name;
    const nerkMat *i0, *i1, *ux, *uy;
  };
  const Case cases[] = {
      {"empty I0", &empty, &lv.i1, &lv.ux, &lv.uy},
      {"I1 of floats", &lv.i0, &lv.ux, &lv.ux, &lv.uy},
      {"8-bit flow", &lv.i0, &lv.i1, &wrongType, &lv.uy},
      {"Uy of another size", &lv.i0, &lv.i1, &lv.ux, &small},
  };
  druDisVariationalRefinement r;
  for (const Case& c : cases) {
    nerktest::LogCapture log;
    EXPECT_EQ(r.calc(*c.i0, *c.i1, *c.ux, *c.uy), 3) << c.name;
    EXPECT_TRUE(log.contains("ret=3", "LOG_DBG")) << c.name;
    for (float f : lv.flat(lv.ux)) ASSERT_EQ(f, 0.25f) << c.name;
  }
  r.useMask = true;  // and no mask given
  EXPECT_EQ(r.calc(lv.i0, lv.i1, lv.ux, lv.uy), 3);
  for (float f : lv.flat(lv.ux)) ASSERT_EQ(f, 0.25f);
}

TEST(RefinementObject, MovesTowardsTheMotionAndReusesItsMatrices) {
  Level lv(40, 30, 0.0f, 0.0f);
  druDisVariationalRefinement r;
  ASSERT_EQ(r.calc(lv.i0, lv.i1, lv.ux, lv.uy), 0);
  // I1(x + (0.4, -0.3)) = I0(x): the flow inside moves from 0 towards that motion without
  // overshooting it. The smoothness weight of a constant flow is alpha / 2 / epsilon, so a
  // single run from a flat start takes only a small step.
  double su = 0, sv = 0;
  int n = 0;
  for (int y = 4; y < lv.h - 4; ++y) {
    for (int x = 4; x < lv.w - 4; ++x) {
      su += lv.ux.at<float>(y, x);
      sv += lv.uy.at<float>(y, x);
      ++n;
    }
  }
  EXPECT_GT(su / n, 0.02);
  EXPECT_LT(sv / n, -0.015);
  EXPECT_LT(su / n, 0.4);
  EXPECT_GT(sv / n, -0.3);

  // The same level again, and a smaller one, run in the matrices of the first.
  const uint8_t* before = r.halves[0][0].data;
  Level again(40, 30, 0.0f, 0.0f), smaller(21, 13, 0.0f, 0.0f);
  ASSERT_EQ(r.calc(again.i0, again.i1, again.ux, again.uy), 0);
  EXPECT_EQ(again.flat(again.ux), lv.flat(lv.ux)) << "a second run must give the same flow";
  ASSERT_EQ(r.calc(smaller.i0, smaller.i1, smaller.ux, smaller.uy), 0);
  EXPECT_EQ(r.halves[0][0].data, before);
  // A fresh object on the smaller level gives what the reused matrices gave.
  Level fresh(21, 13, 0.0f, 0.0f);
  druDisVariationalRefinement r2;
  ASSERT_EQ(r2.calc(fresh.i0, fresh.i1, fresh.ux, fresh.uy), 0);
  EXPECT_EQ(fresh.flat(fresh.ux), smaller.flat(smaller.ux));
  EXPECT_EQ(fresh.flat(fresh.uy), smaller.flat(smaller.uy));
}

TEST(RefinementObject, MaskedPixelsKeepTheirFlow) {
  Level lv(32, 20, 0.1f, -0.1f), plain(32, 20, 0.1f, -0.1f);
  nerkMat mask(20, 32, kU8);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 32; ++x) mask.at<uint8_t>(y, x) = (x / 4 + y / 5) % 3 != 0;
  }
  druDisVariationalRefinement r;
  r.useMask = true;
  r.mask = mask;
  ASSERT_EQ(r.calc(lv.i0, lv.i1, lv.ux, lv.uy), 0);
  druDisVariationalRefinement unmasked;
  ASSERT_EQ(unmasked.calc(plain.i0, plain.i1, plain.ux, plain.uy), 0);
  int moved = 0;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 32; ++x) {
      if (mask.at<uint8_t>(y, x) == 0) {
        ASSERT_EQ(lv.ux.at<float>(y, x), 0.1f) << x << "," << y;
        ASSERT_EQ(lv.uy.at<float>(y, x), -0.1f) << x << "," << y;
      } else {
        moved += lv.ux.at<float>(y, x) != 0.1f;
      }
    }
  }
  EXPECT_GT(moved, 300) << "pixels inside the mask are refined";
  // A mask of ones changes nothing against no mask.
  Level ones(32, 20, 0.1f, -0.1f);
  mask.setTo(1.0);
  ASSERT_EQ(r.calc(ones.i0, ones.i1, ones.ux, ones.uy), 0);
  EXPECT_EQ(ones.flat(ones.ux), plain.flat(plain.ux));
  EXPECT_EQ(ones.flat(ones.uy), plain.flat(plain.uy));
}

TEST(RefinementObject, NoOuterIterationsLeaveTheFlow) {
  Level lv(16, 12, 0.5f, 0.5f);
  druDisVariationalRefinement r;
  r.outerIterations = 0;
  ASSERT_EQ(r.calc(lv.i0, lv.i1, lv.ux, lv.uy), 0);
  for (float f : lv.flat(lv.ux)) ASSERT_EQ(f, 0.5f);
  EXPECT_TRUE(r.halves[0][0].empty()) << "nothing to do, nothing allocated";
}

// Presets 1 to 3 with their refinement against the same preset with refinementIterations 0.
TEST(RefinementFlow, RefinementLowersTheErrorAtEveryPreset) {
  const Motion m = smallAffine();
  for (int preset : {1, 2, 3}) {
    FlowPair plain(320, 240, m), refined(320, 240, m);
    druDisOpticalFlow a, b;
    ASSERT_EQ(a.setPreset(preset), 0);
    ASSERT_EQ(b.setPreset(preset), 0);
    a.refinementIterations = 0;
    ASSERT_EQ(b.refinementIterations, 5);
    ASSERT_EQ(a.InitBuffers(320, 240, 0), 0);
    ASSERT_EQ(b.InitBuffers(320, 240, 0), 0);
    ASSERT_EQ(plain.run(a), 0);
    ASSERT_EQ(refined.run(b), 0);
    const double e0 = plain.meanEpe(m, 16), e1 = refined.meanEpe(m, 16);
    std::printf("preset %d: mean end-point error %.4f without, %.4f with refinement\n", preset, e0,
                e1);
    // Preset 3 refines only the coarser levels (skipRefinementAtFinest); the search at the
    // finest level then finds nearly the same patch displacements from the better start.
    const double bound[] = {0, 0.7, 0.85, 1.0};
    EXPECT_LT(e1, bound[preset] * e0) << "preset " << preset;
  }
}

TEST(RefinementFlow, IdenticalFramesGiveZeroFlow) {
  for (int preset : {1, 2, 3}) {
    FlowPair p(256, 192, Motion());
    std::memcpy(p.i1.data(), p.i0.data(), p.i0.size());
    std::fill(p.u.begin(), p.u.end(), 3.0f);
    druDisOpticalFlow f;
    ASSERT_EQ(f.setPreset(preset), 0);
    ASSERT_EQ(f.InitBuffers(256, 192, 0), 0);
    ASSERT_EQ(p.run(f), 0);
    for (size_t i = 0; i < p.u.size(); ++i) {
      ASSERT_EQ(p.u[i], 0.0f) << "preset " << preset << " pixel " << i;
      ASSERT_EQ(p.v[i], 0.0f) << "preset " << preset << " pixel " << i;
    }
    EXPECT_FALSE(f.refinement.halves[0][0].empty());
    f.releaseBuffers();
    EXPECT_TRUE(f.refinement.halves[0][0].empty()) << "released with the buffers";
  }
}

// With skipRefinementAtFinest the finest level is left as densified: a one-level pyramid then
// gives the flow of refinementIterations 0.
TEST(RefinementFlow, SkippedAtTheFinestLevel) {
  const Motion m = smallAffine();
  FlowPair skip(128, 96, m), none(128, 96, m), run(128, 96, m);
  auto configure = [](druDisOpticalFlow& f, int iterations, int skipFinest) {
    f.setPreset(1);
    f.keepScales = true;
    f.finestScale = 1;
    f.coarsestScale = 1;
    f.refinementIterations = iterations;
    f.skipRefinementAtFinest = skipFinest;
  };
  druDisOpticalFlow a, b, c;
  configure(a, 5, 1);
  configure(b, 0, 0);
  configure(c, 5, 0);
  for (druDisOpticalFlow* f : {&a, &b, &c}) ASSERT_EQ(f->InitBuffers(128, 96, 0), 0);
  ASSERT_EQ(skip.run(a), 0);
  ASSERT_EQ(none.run(b), 0);
  ASSERT_EQ(run.run(c), 0);
  EXPECT_EQ(skip.u, none.u);
  EXPECT_EQ(skip.v, none.v);
  EXPECT_NE(run.u, none.u);
}

}  // namespace
