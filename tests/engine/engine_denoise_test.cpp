// What the filter does to synthetic sequences: a static noisy scene gets cleaner, a moving
// object leaves no trail, a scene cut does not carry the previous scene.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>

#include "engine_test_env.h"
#include "nerk_log.h"
#include "share_frame.h"
#include "tnr_engine.h"

namespace {

using nerktest::Layout;
using nerktest::ShareFrame;
using nerktest::WorkDir;

constexpr int32_t kW = 320, kH = 192;

// A textured scene on the 8-bit scale: a gradient with soft blocks.
double scene(int32_t x, int32_t y, int32_t variant) {
  const double g = 60.0 + 100.0 * x / kW + 30.0 * y / kH;
  const bool block = ((x / 16 + y / 16 + variant) & 1) != 0;
  return variant == 0 ? g + (block ? 25.0 : 0.0) : 230.0 - g + (block ? 0.0 : 20.0);
}

class Denoise : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = nerktest::earlyEngine(dir_);
    if (!nerktest::haveGpu(*engine_)) GTEST_SKIP() << "no OpenCL driver gives a context here";
    TnrInitParam size{kW, kH};
    ASSERT_EQ(engine_->init(&size), 0);
    saved_ = tnrLogLevel;
    tnrLogLevel = 1;
  }
  void TearDown() override { tnrLogLevel = saved_; }

  // Writes the frame given by value(x, y) on the 8-bit scale (16-bit samples) plus noise.
  void draw(const std::function<double(int32_t, int32_t)>& value, double sigma) {
    std::normal_distribution<double> noise(0.0, sigma);
    for (int32_t y = 0; y < kH; ++y) {
      for (int32_t x = 0; x < kW; ++x) {
        double v = value(x, y) + (sigma > 0 ? noise(rng_) : 0.0);
        v = std::min(255.0, std::max(0.0, v));
        src_.setLuma(x, y, static_cast<uint32_t>(std::lround(v * 257.0)));
      }
    }
  }
  int32_t run(int32_t index) {
    TnrProcessParam pp{0, {}, index};
    return engine_->process(&src_.img, &pp, &dst_.img);
  }
  // Output sample on the 8-bit scale.
  double out(int32_t x, int32_t y) { return dst_.luma(x, y) / 257.0; }
  double psnr(const std::function<double(int32_t, int32_t)>& clean) {
    double se = 0;
    for (int32_t y = 0; y < kH; ++y) {
      for (int32_t x = 0; x < kW; ++x) se += std::pow(out(x, y) - clean(x, y), 2);
    }
    return 10.0 * std::log10(255.0 * 255.0 / (se / (kW * kH)));
  }

  WorkDir dir_;
  std::unique_ptr<TnrEngine> engine_;
  ShareFrame src_{kW, kH, true, Layout::OneBuffer};
  ShareFrame dst_{kW, kH, true, Layout::OneBuffer};
  std::mt19937 rng_{1234};
  int saved_ = 4;
};

TEST_F(Denoise, StaticNoisySceneGetsCleaner) {
  auto clean = [](int32_t x, int32_t y) { return scene(x, y, 0); };
  double first = 0, last = 0;
  for (int32_t i = 0; i < 8; ++i) {
    draw(clean, 5.0);
    ASSERT_EQ(run(i), 0);
    const double p = psnr(clean);
    std::printf("static frame %d: PSNR %.2f dB\n", i, p);
    if (i == 0) first = p;
    last = p;
  }
  // The first frame is passed through, so it carries the input's noise.
  EXPECT_NEAR(first, 20 * std::log10(255.0 / 5.0), 0.5);
  EXPECT_GT(last - first, 3.0) << "first " << first << " dB, last " << last << " dB";
}

TEST_F(Denoise, MovingObjectLeavesNoTrail) {
  auto frameAt = [](int32_t i) {
    return [i](int32_t x, int32_t y) {
      const int32_t x0 = 40 + 6 * i, y0 = 60;
      return (x >= x0 && x < x0 + 32 && y >= y0 && y < y0 + 32) ? 220.0 : 40.0;
    };
  };
  double worstTrail = 0, worstObject = 0;
  for (int32_t i = 0; i < 12; ++i) {
    draw(frameAt(i), 1.0);
    ASSERT_EQ(run(i), 0);
    if (i < 3) continue;
    auto clean = frameAt(i);
    for (int32_t y = 50; y < 102; ++y) {
      for (int32_t x = 30; x < 40 + 6 * i + 42; ++x) {
        const double err = std::fabs(out(x, y) - clean(x, y));
        if (clean(x, y) < 100) {
          worstTrail = std::max(worstTrail, err);
        } else {
          worstObject = std::max(worstObject, err);
        }
      }
    }
  }
  std::printf("moving object: worst background error %.2f, worst object error %.2f\n", worstTrail,
              worstObject);
  EXPECT_LT(worstTrail, 10.0) << "the object leaves a trail";
  EXPECT_LT(worstObject, 10.0) << "the object is smeared";
}

TEST_F(Denoise, SceneCutDoesNotCarryThePreviousScene) {
  auto a = [](int32_t x, int32_t y) { return scene(x, y, 0); };
  auto b = [](int32_t x, int32_t y) { return scene(x, y, 1); };
  for (int32_t i = 0; i < 5; ++i) {
    draw(a, 3.0);
    ASSERT_EQ(run(i), 0);
  }
  for (int32_t i = 5; i < 8; ++i) {
    draw(b, 3.0);
    ASSERT_EQ(run(i), 0);  // consecutive indices: no restart by the caller
    double meanErr = 0;
    for (int32_t y = 0; y < kH; ++y) {
      for (int32_t x = 0; x < kW; ++x) meanErr += std::fabs(out(x, y) - b(x, y));
    }
    meanErr /= kW * kH;
    std::printf("after the cut, frame %d: mean error against the new scene %.2f\n", i, meanErr);
    // The input noise alone gives a mean absolute error of about 2.4.
    EXPECT_LT(meanErr, 4.0) << "frame " << i;
  }
}

}  // namespace
