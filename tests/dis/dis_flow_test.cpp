// The flow estimator driver: level range, presets, buffers and failures, search order and
// stripe-bounded propagation, descent acceptance, and flow accuracy on synthetic motion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dis_densify.h"
#include "dis_optical_flow.h"
#include "dis_patch_search.h"
#include "dis_pyramid.h"
#include "dis_stripes.h"
#include "dis_structure_tensor.h"
#include "dru_copy.h"
#include "log_capture.h"
#include "tnr_flow_settings.h"

namespace {

// The configuration the engine runs.
void engineConfiguration(druDisOpticalFlow& f) { tnrEngineFlowSettings(f); }

// An owned plane with slack rows, as callers hand them in.
template <typename T>
struct Owned {
  std::vector<T> v;
  druImage img{};
  Owned(int w, int h, uint32_t format) : v(static_cast<size_t>(w) * (h + 8) + 256) {
    img.format = format;
    img.width = w;
    img.height = h;
    img.data[0] = reinterpret_cast<uint8_t*>(v.data());
    img.stride[0] = static_cast<int32_t>(sizeof(T)) * w;
  }
  T& at(int x, int y) { return v[static_cast<size_t>(y) * img.width + x]; }
};

// Smooth texture: a sum of sinusoids with periods between about 14 and 60 pixels, so that a
// quarter-resolution level still sees it without aliasing.
double texture(double x, double y) {
  return 128.0 + 40.0 * std::sin(0.11 * x + 0.07 * y) + 30.0 * std::sin(0.05 * x - 0.13 * y + 1.0) +
         25.0 * std::sin(0.17 * x + 0.23 * y + 2.0) + 20.0 * std::cos(0.29 * x - 0.19 * y);
}

// I0(x) = T(x), I1(x) = T(A^-1 (x - t)), so that I1(x + flow(x)) = I0(x) with
// flow(x) = A x + t - x.
struct Motion {
  double a11 = 1, a12 = 0, a21 = 0, a22 = 1, tx = 0, ty = 0;
  double u(double x, double y) const { return a11 * x + a12 * y + tx - x; }
  double v(double x, double y) const { return a21 * x + a22 * y + ty - y; }
};

void makePair(const Motion& m, Owned<uint8_t>& i0, Owned<uint8_t>& i1) {
  const double det = m.a11 * m.a22 - m.a12 * m.a21;
  for (int y = 0; y < i0.img.height; ++y) {
    for (int x = 0; x < i0.img.width; ++x) {
      i0.at(x, y) = static_cast<uint8_t>(std::lround(texture(x, y)));
      const double dx = x - m.tx, dy = y - m.ty;
      const double sx = (m.a22 * dx - m.a12 * dy) / det, sy = (-m.a21 * dx + m.a11 * dy) / det;
      i1.at(x, y) = static_cast<uint8_t>(std::lround(texture(sx, sy)));
    }
  }
}

TEST(DisLevelRange, SizesAndPatchHalving) {
  struct Case {
    int32_t w, h, finest, patch;
    int32_t rc, coarsest, patchAfter, borderAfter;
  };
  const Case cases[] = {
      {64, 48, 2, 8, 4, 1, 4, 8},       // f(8) = 1 < 2: patch halved, still too small
      {2000, 1500, 2, 8, 0, 6, 8, 16},  // min(trunc log2 187, trunc(log2 62.5 + .5))
      {960, 540, 2, 8, 0, 5, 8, 16},    // the engine's half-resolution luma
      {128, 128, 2, 8, 0, 2, 8, 16},    // f(8) = min(4, trunc(2 + .5)) = 2
      {100, 100, 0, 8, 0, 2, 8, 16},    // finest 0: f once, border kept
      {96, 64, 3, 8, 4, 2, 4, 8},       // f(8) = 2 < 3; halved to 4, which stops the search
      {256, 256, 3, 16, 0, 3, 8, 8},    // f(16) = 2 < 3, f(8) = 3 after halving
  };
  for (const Case& c : cases) {
    druDisOpticalFlow f;
    engineConfiguration(f);
    f.finestScale = c.finest;
    f.patchSize = c.patch;
    EXPECT_EQ(f.InitBuffers(c.w, c.h, 0), c.rc) << c.w << "x" << c.h;
    EXPECT_EQ(f.coarsestScale, c.coarsest) << c.w << "x" << c.h;
    EXPECT_EQ(f.patchSize, c.patchAfter) << c.w << "x" << c.h;
    EXPECT_EQ(f.borderWidth, c.borderAfter) << c.w << "x" << c.h;
    if (c.rc == 0) {
      EXPECT_EQ(f.I0s[c.finest].width, c.w >> c.finest);
      EXPECT_EQ(f.I0s[c.coarsest].height, (c.h >> c.finest) >> (c.coarsest - c.finest));
      EXPECT_EQ(f.levelCount, c.coarsest + 1);
    } else {
      EXPECT_EQ(f.levelCount, 0) << "nothing is kept after a refusal";
    }
  }
}

TEST(DisLevelRange, RefusedArguments) {
  struct Case {
    int32_t w, h;
  };
  for (const Case c : {Case{32761, 100}, Case{100, 32761}, Case{0, 100}, Case{100, -4}}) {
    druDisOpticalFlow f;
    engineConfiguration(f);
    EXPECT_EQ(f.InitBuffers(c.w, c.h, 0), 3) << c.w << "x" << c.h;
    EXPECT_EQ(f.coarsestScale, 10) << "nothing computed";
    EXPECT_EQ(f.levelCount, 0);
    EXPECT_EQ(f.maskPlane.data[0], nullptr);
  }
  druDisOpticalFlow f;
  engineConfiguration(f);
  f.borderWidth = 4;  // smaller than the patch
  EXPECT_EQ(f.InitBuffers(320, 240, 0), 3);
}

TEST(DisPresets, TableAndUnknownPreset) {
  struct Case {
    int32_t preset, finest, stride, iterations, refinement, skip;
  };
  const Case cases[] = {
      {0, 1, 8, 6, 0, 0}, {1, 2, 4, 16, 5, 0}, {2, 1, 3, 25, 5, 0}, {3, 0, 3, 25, 5, 1}};
  for (const Case& c : cases) {
    druDisOpticalFlow f;
    f.patchSize = 12;
    EXPECT_EQ(f.setPreset(c.preset), 0);
    EXPECT_EQ(f.finestScale, c.finest);
    EXPECT_EQ(f.patchStride, c.stride);
    EXPECT_EQ(f.gradientDescentIterations, c.iterations);
    EXPECT_EQ(f.refinementIterations, c.refinement);
    EXPECT_EQ(f.skipRefinementAtFinest, c.skip);
    EXPECT_EQ(f.patchSize, 12);
  }
  druDisOpticalFlow f;
  EXPECT_EQ(f.setPreset(4), 3);
  EXPECT_EQ(f.setPreset(-1), 3);
  EXPECT_EQ(f.finestScale, 2);
  EXPECT_EQ(f.patchStride, 4);
  EXPECT_EQ(f.gradientDescentIterations, 16);
}

struct FlowPair {
  int w, h;
  Owned<uint8_t> i0, i1;
  Owned<float> u, v;
  FlowPair(int width, int height, const Motion& m = Motion())
      : w(width),
        h(height),
        i0(width, height, kDruFormatU8),
        i1(width, height, kDruFormatU8),
        u(width, height, kDruFormatF32),
        v(width, height, kDruFormatF32) {
    makePair(m, i0, i1);
  }
  int32_t run(druDisOpticalFlow& f) { return f.calc(i0.img, i1.img, u.img, v.img, 0); }
  // Mean end-point error over pixels at least `margin` from every edge.
  double meanEpe(const Motion& m, int margin) {
    double sum = 0;
    int n = 0;
    for (int y = margin; y < h - margin; ++y) {
      for (int x = margin; x < w - margin; ++x) {
        sum += std::hypot(u.at(x, y) - m.u(x, y), v.at(x, y) - m.v(x, y));
        ++n;
      }
    }
    return sum / n;
  }
};

TEST(DisCalc, FailuresAreReportedAndWriteNothing) {
  FlowPair p(320, 240);
  std::fill(p.u.v.begin(), p.u.v.end(), 9.0f);
  druDisOpticalFlow f;
  engineConfiguration(f);
  EXPECT_EQ(p.run(f), 3) << "calc before InitBuffers";
  ASSERT_EQ(f.InitBuffers(320, 240, 0), 0);
  {
    nerktest::LogCapture log;
    druImage bad = p.i1.img;
    bad.stride[0] = 10;
    EXPECT_EQ(f.calc(p.i0.img, bad, p.u.img, p.v.img, 0), 3);
    EXPECT_TRUE(log.contains("ret=3", "LOG_DBG"));
  }
  druImage narrow = p.u.img;
  narrow.format = kDruFormatU8;  // passes the check with a stride of one byte per pixel
  narrow.stride[0] = 320;
  EXPECT_EQ(f.calc(p.i0.img, p.i1.img, narrow, p.v.img, 0), 3);
  for (float x : p.u.v) ASSERT_EQ(x, 9.0f);
}

TEST(DisCalc, ZeroMotionGivesExactlyZeroFlow) {
  FlowPair p(320, 240);
  std::memcpy(p.i1.v.data(), p.i0.v.data(), p.i0.v.size());
  for (bool mean : {true, false}) {
    for (bool spatial : {false, true}) {
      druDisOpticalFlow f;
      engineConfiguration(f);
      f.useMeanNormalization = mean;
      f.useSpatialPropagation = spatial;
      std::fill(p.u.v.begin(), p.u.v.end(), 1.0f);
      std::fill(p.v.v.begin(), p.v.v.end(), 1.0f);
      ASSERT_EQ(f.InitBuffers(320, 240, 0), 0);
      ASSERT_EQ(p.run(f), 0);
      for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
          ASSERT_EQ(p.u.at(x, y), 0.0f) << x << "," << y << " mean " << mean;
          ASSERT_EQ(p.v.at(x, y), 0.0f) << x << "," << y << " mean " << mean;
        }
      }
    }
  }
}

// Bounds: measured once on these pairs (engine configuration, 480 x 360, 24-pixel margin) the
// mean end-point error was 0.044-0.049 (whole), 0.055-0.059 (sub-pixel), 0.072-0.077 (affine)
// and 0.078-0.084 (large) pixels, with and without mean normalisation; each bound is about
// twice that. The flow is estimated at a quarter of the input size and up-sampled, so a
// sub-pixel but not an exact result is expected.
TEST(DisCalc, AccuracyOnSyntheticMotion) {
  struct Case {
    const char* name;
    Motion m;
    double bound;
  };
  Motion whole, sub, affine, large;
  whole.tx = 4;
  whole.ty = -2;
  sub.tx = 1.5;
  sub.ty = 0.75;
  affine.a11 = 1.01;
  affine.a12 = 0.005;
  affine.a21 = -0.004;
  affine.a22 = 0.995;
  affine.tx = 1.2;
  affine.ty = -0.6;
  large.tx = -9.25;
  large.ty = 5.5;
  const Case cases[] = {{"whole", whole, 0.10},
                        {"sub-pixel", sub, 0.12},
                        {"affine", affine, 0.15},
                        {"large", large, 0.17}};
  for (const Case& c : cases) {
    FlowPair p(480, 360, c.m);
    for (bool mean : {true, false}) {
      druDisOpticalFlow f;
      engineConfiguration(f);
      f.useMeanNormalization = mean;
      ASSERT_EQ(f.InitBuffers(480, 360, 0), 0);
      ASSERT_EQ(p.run(f), 0);
      const double epe = p.meanEpe(c.m, 24);
      EXPECT_LT(epe, c.bound) << c.name << " mean normalisation " << mean;
    }
  }
}

}  // namespace

namespace {

// The caller's flow as initial candidates: the true motion is taken where it matches better,
// and values that are no displacement (NaN, infinite, beyond any level) are never taken, so the
// flow equals the one computed without them, bit for bit.
TEST(DisCalc, InitialFlowCandidates) {
  Motion m;
  m.tx = 5.5;
  m.ty = -2.75;
  FlowPair p(320, 240, m);
  druDisOpticalFlow f;
  engineConfiguration(f);
  ASSERT_EQ(f.InitBuffers(320, 240, 1), 0);
  ASSERT_EQ(p.run(f), 0);
  const std::vector<float> plainU = p.u.v, plainV = p.v.v;
  const double plainEpe = p.meanEpe(m, 24);

  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      p.u.at(x, y) = static_cast<float>(m.u(x, y));
      p.v.at(x, y) = static_cast<float>(m.v(x, y));
    }
  }
  ASSERT_EQ(f.calc(p.i0.img, p.i1.img, p.u.img, p.v.img, 1), 0);
  EXPECT_LE(p.meanEpe(m, 24), plainEpe + 0.01) << "the true motion is a candidate";

  const float nan = std::nanf(""), inf = INFINITY;
  const struct {
    const char* name;
    float u, v;
  } bad[] = {{"NaN", nan, 0.0f},
             {"NaN in v", 0.0f, nan},
             {"infinite", inf, -inf},
             {"beyond any level", 4e5f, 1e30f}};
  for (const auto& c : bad) {
    std::fill(p.u.v.begin(), p.u.v.end(), c.u);
    std::fill(p.v.v.begin(), p.v.v.end(), c.v);
    ASSERT_EQ(f.calc(p.i0.img, p.i1.img, p.u.img, p.v.img, 1), 0) << c.name;
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x) {
        const size_t i = static_cast<size_t>(y) * 320 + x;
        ASSERT_EQ(p.u.v[i], plainU[i]) << c.name << " at " << x << "," << y;
        ASSERT_EQ(p.v.v[i], plainV[i]) << c.name << " at " << x << "," << y;
      }
    }
  }
}

// Repeated set-up and release, a second InitBuffers without release, and a size change inside
// calc: the sanitizer build reports any leak or stray access, and the flow stays right.
TEST(DisCalc, BuffersAcrossRepeatedUseAndSizeChange) {
  Motion m;
  m.tx = 2;
  FlowPair small(200, 150, m), big(330, 250, m);
  druDisOpticalFlow f;
  engineConfiguration(f);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(f.InitBuffers(200, 150, round & 1), 0);
    ASSERT_EQ(f.InitBuffers(200, 150, 0), 0);
    ASSERT_EQ(small.run(f), 0);
    f.releaseBuffers();
    f.releaseBuffers();
  }
  ASSERT_EQ(f.InitBuffers(200, 150, 0), 0);
  ASSERT_EQ(big.run(f), 0) << "a new size rebuilds the buffers";
  EXPECT_EQ(f.inputWidth, 330);
  EXPECT_EQ(f.inputHeight, 250);
  EXPECT_LT(big.meanEpe(m, 24), 0.1);
  ASSERT_EQ(small.run(f), 0);
  EXPECT_LT(small.meanEpe(m, 24), 0.1);
  // A size the estimator refuses ends calc with the InitBuffers code.
  FlowPair tiny(40, 30, m);
  EXPECT_EQ(tiny.run(f), 4);
  EXPECT_EQ(f.levelCount, 0);
}

// 2000 x 1500 in the engine configuration: levels 2 to 6, the finest 500 x 375 with a patch
// grid of 124 x 92 (the last level processed).
TEST(DisCalc, LargeInputLevelsAndGrid) {
  FlowPair p(2000, 1500);
  druDisOpticalFlow f;
  engineConfiguration(f);
  ASSERT_EQ(f.InitBuffers(2000, 1500, 0), 0);
  EXPECT_EQ(f.coarsestScale, 6);
  ASSERT_EQ(p.run(f), 0);
  EXPECT_EQ(f.levelWidth, 500);
  EXPECT_EQ(f.levelHeight, 375);
  EXPECT_EQ(f.patchesX, 124);
  EXPECT_EQ(f.patchesY, 92);
  EXPECT_LT(p.meanEpe(Motion(), 24), 0.05);
}

}  // namespace

namespace {

// One level (level 0 of a 40 x 68 input: 9 x 16 patches, stripes of 2 patch rows) prepared by
// hand so the search body can be run alone. I1 is I0 moved right by `shift` pixels.
struct SearchLevel {
  static constexpr int kH = 68;
  const int kW;  // 40: rows of 9 patches
  druDisOpticalFlow f;
  std::vector<int32_t*> sums;
  explicit SearchLevel(double shift, int width = 40) : kW(width) {
    f.finestScale = 0;
    f.coarsestScale = 0;
    f.keepScales = true;
    f.patchSize = 8;
    f.patchStride = 4;
    f.useMeanNormalization = true;
    f.useSpatialPropagation = true;
    EXPECT_EQ(f.InitBuffers(kW, kH, 0), 0);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> phase(0, 6.28);
    const double p1 = phase(rng), p2 = phase(rng);
    auto tex = [&](double x, double y) {
      return 128 + 60 * std::sin(0.9 * x + p1) * std::cos(0.7 * y + p2) +
             40 * std::sin(0.45 * x - 0.8 * y);
    };
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        f.I0s[0].data[0][y * f.I0s[0].stride[0] + x] = static_cast<uint8_t>(std::lround(tex(x, y)));
        f.I1s[0].data[0][y * f.I1s[0].stride[0] + x] =
            static_cast<uint8_t>(std::lround(tex(x - shift, y)));
      }
    }
    EXPECT_EQ(druImageCopy(&f.I1sPadded[0], &f.I1s[0]), 0);
    dis::fillReplicatedBorder(f.I1sPaddedFull[0], f.borderWidth, kW, kH);
    dis::sobelGradients(f.I0s[0], f.I0xs[0], f.I0ys[0]);
    f.levelWidth = kW;
    f.levelHeight = kH;
    f.patchesX = (kW - 8) / 4 + 1;
    f.patchesY = (kH - 8) / 4 + 1;
    int32_t* rows[5];
    for (int q = 0; q < 5; ++q) {
      rows[q] = reinterpret_cast<int32_t*>(f.rowSums[q].data[0]);
      sums.push_back(reinterpret_cast<int32_t*>(f.patchSums[q].data[0]));
    }
    dis::computeStructureTensor(f.I0xs[0], f.I0ys[0], {kH, 8, 4, f.patchesX, f.patchesY}, rows,
                                sums.data());
    for (druImage* u : {&f.Ux[0], &f.Uy[0]}) {
      std::memset(u->data[0], 0, static_cast<size_t>(u->stride[0]) * kH);
    }
  }
  float* sx() { return reinterpret_cast<float*>(f.patchFlowX.data[0]); }
  // Dense flow at the centre of patch (b, u), which the first pass starts from.
  void seed(int b, int u, float value) {
    reinterpret_cast<float*>(f.Ux[0].data[0] + (b * 4 + 4) * f.Ux[0].stride[0])[u * 4 + 4] = value;
  }
  void search(int passes, const int32_t* const* patchSums) {
    dis::PatchInverseSearchBody body{};
    body.flow = &f;
    body.stripes = 8;
    body.stripeHeight = dis::stripeHeight(f.patchesY, 8);
    body.ny = f.patchesY;
    body.patchFlowX = sx();
    body.patchFlowY = reinterpret_cast<float*>(f.patchFlowY.data[0]);
    body.ux = &f.Ux[0];
    body.uy = &f.Uy[0];
    body.i0 = &f.I0s[0];
    body.tFull = &f.I1sPaddedFull[0];
    body.i0x = &f.I0xs[0];
    body.i0y = &f.I0ys[0];
    for (int q = 0; q < 5; ++q) body.patchSums[q] = patchSums[q];
    body.passes = passes;
    EXPECT_EQ(dis::runStripes(body, 8), 0);
  }
};

// Candidate selection only (no descent): the right flow seeded at one patch spreads along the
// pass order, forward from the first patch of stripe 0 and, in the backward pass, from the
// last patch of stripe 1, but never into another stripe.
TEST(DisSearch, PropagationFollowsThePassOrderInsideItsStripe) {
  for (int passes : {1, 2}) {
    SearchLevel lv(2.0);
    ASSERT_EQ(lv.f.patchesX, 9);
    ASSERT_EQ(lv.f.patchesY, 16);
    lv.f.gradientDescentIterations = passes == 2 ? 1 : 0;  // Q = 0 either way
    lv.seed(0, 0, 2.0f);
    lv.seed(3, 8, 2.0f);
    lv.search(passes, lv.sums.data());
    for (int b = 0; b < 16; ++b) {
      for (int u = 0; u < 9; ++u) {
        float expected = 0.0f;
        if (b < 2) expected = 2.0f;                              // stripe 0, forward spread
        if (b == 3 && u == 8) expected = 2.0f;                   // its own seed
        if ((b == 2 || b == 3) && passes == 2) expected = 2.0f;  // stripe 1, backward spread
        EXPECT_EQ(lv.sx()[b * 9 + u], expected)
            << "passes " << passes << " patch " << b << "," << u;
      }
    }
  }
}

// One descent step: with the true structure tensor the patches move towards the shift; with a
// tensor that makes the step far longer than the patch size, the step is discarded and the
// candidate (zero) stays.
TEST(DisSearch, DescentStepsBeyondThePatchSizeAreDiscarded) {
  SearchLevel lv(1.5);
  lv.f.useSpatialPropagation = false;
  lv.f.gradientDescentIterations = 1;
  lv.search(1, lv.sums.data());
  int moved = 0;
  // The gradients are unscaled Sobel values (8 times the derivative), so one step covers about
  // an eighth of the 1.5-pixel shift.
  for (int i = 0; i < 9 * 16; ++i) moved += lv.sx()[i] > 0.1f && lv.sx()[i] < 0.3f;
  EXPECT_GT(moved, 9 * 16 * 3 / 4);

  SearchLevel tiny(1.5);
  tiny.f.useSpatialPropagation = false;
  tiny.f.gradientDescentIterations = 1;
  std::vector<int32_t> one(9 * 16, 1), zero(9 * 16, 0);
  const int32_t* fake[5] = {one.data(), one.data(), zero.data(), zero.data(), zero.data()};
  tiny.search(1, fake);
  for (int i = 0; i < 9 * 16; ++i) EXPECT_EQ(tiny.sx()[i], 0.0f) << "patch " << i;
}

// Without propagation the descents of a row run several at a time; each patch must still end
// where its own descent, step by step through evaluate(), ends. Rows of 9, 17 and 29 patches
// (groups of 16) leave a part-filled group alone, after a full group a group of one, and after
// a full group a part-filled one; the sub-pixel shift makes descents stop at different
// iterations, and patches without texture exercise the clamped determinant.
TEST(DisSearch, GroupedDescentsEqualOnePatchAtATime) {
  for (int width : {40, 72, 120}) {
    for (int iterations : {1, 5, 12}) {
      SearchLevel lv(0.6, width);
      const int nx = lv.f.patchesX;
      lv.f.useSpatialPropagation = false;
      lv.f.gradientDescentIterations = iterations;
      for (int y = 40; y < SearchLevel::kH; ++y) {  // flat bottom rows: zero gradients
        std::memset(lv.f.I0xs[0].data[0] + y * lv.f.I0xs[0].stride[0], 0, 2 * lv.kW);
        std::memset(lv.f.I0ys[0].data[0] + y * lv.f.I0ys[0].stride[0], 0, 2 * lv.kW);
      }
      int32_t* rows[5];
      for (int q = 0; q < 5; ++q) rows[q] = reinterpret_cast<int32_t*>(lv.f.rowSums[q].data[0]);
      dis::computeStructureTensor(lv.f.I0xs[0], lv.f.I0ys[0], {SearchLevel::kH, 8, 4, nx, 16}, rows,
                                  lv.sums.data());
      // Starting points spread around the shift, so that descents stop at different iterations;
      // whole-pixel starts, next to sub-pixel ones in the same group, match their first step
      // without interpolation.
      for (int b = 0; b < 16; ++b) {
        for (int u = 0; u < nx; ++u) {
          const float half = (b + u) % 3 == 0 ? 0.0f : 0.5f;
          lv.seed(b, u, static_cast<float>((b * 7 + u * 11) % 13) - 5.0f - half);
        }
      }
      lv.search(1, lv.sums.data());

      dis::PatchInverseSearchBody body{};
      body.flow = &lv.f;
      body.i0 = &lv.f.I0s[0];
      body.tFull = &lv.f.I1sPaddedFull[0];
      body.i0x = &lv.f.I0xs[0];
      body.i0y = &lv.f.I0ys[0];
      for (int q = 0; q < 5; ++q) body.patchSums[q] = lv.sums[q];
      int stopped = 0;
      for (int b = 0; b < 16; ++b) {
        for (int u = 0; u < nx; ++u) {
          const int idx = b * nx + u;
          const float sx0 = reinterpret_cast<const float*>(
              lv.f.Ux[0].data[0] + (b * 4 + 4) * lv.f.Ux[0].stride[0])[u * 4 + 4];
          const float sy0 = 0.0f;
          const float a = static_cast<float>(lv.sums[0][idx]);
          const float c2 = static_cast<float>(lv.sums[1][idx]);
          const float e = static_cast<float>(lv.sums[2][idx]);
          float det = a * c2 - e * e;
          if (std::fabs(det) < 0.001f) det = 0.001f;
          float x = sx0, y = sy0, prev = 1e10f;
          for (int j = 0;; ++j) {
            const dis::PatchMatch m = body.evaluate(b, u, x, y, true);
            x -= (c2 * m.bx - e * m.by) / det;
            y -= (a * m.by - e * m.bx) / det;
            if (m.cost >= prev || j + 1 >= iterations) {
              stopped += j + 1 < iterations && b < 8;
              break;
            }
            prev = m.cost;
          }
          if ((x - sx0) * (x - sx0) + (y - sy0) * (y - sy0) > 64.0f) {
            x = sx0;
            y = sy0;
          }
          const float gx = lv.sx()[idx];
          const float gy = reinterpret_cast<const float*>(lv.f.patchFlowY.data[0])[idx];
          EXPECT_EQ(std::memcmp(&gx, &x, 4), 0)
              << "width " << width << " iterations " << iterations << " patch " << b << "," << u
              << ": " << gx << " vs " << x;
          EXPECT_EQ(std::memcmp(&gy, &y, 4), 0)
              << "width " << width << " iterations " << iterations << " patch " << b << "," << u
              << ": " << gy << " vs " << y;
        }
      }
      if (iterations == 12) {
        EXPECT_GT(stopped, 0) << "no descent stopped early";
      }
    }
  }
}
}  // namespace
