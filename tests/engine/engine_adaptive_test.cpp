// The noise-adaptive mode's per-pixel frame count and brightness correction, frame by frame on
// the real driver: a static noisy scene, a local change, a narrow change and a uniform
// brightness step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "pipeline_fixture.h"

namespace {

using nerktest::Layout;
using nerktest::ShareFrame;

constexpr int32_t kW = 96, kH = 64;
constexpr double kSigma = 2.0;  // noise on the 8-bit scale
constexpr double kCap = 8.0;    // Reg_adapt_frame_count_max of the shipped file

double scene(int32_t x, int32_t y) {
  return 110.0 + 25.0 * std::sin(0.21 * x) * std::cos(0.17 * y);
}

class AdaptivePipeline : public nerktest::Pipeline {
 protected:
  AdaptivePipeline() { adaptive_ = true; }

  // Writes the clean scene plus `lift` (8-bit levels) inside the square [x0, x0 + size)^2, plus
  // `step` everywhere, with fresh noise, into src.
  void frame(ShareFrame& src, double step, int32_t x0 = 0, int32_t size = 0, double lift = 0.0) {
    std::normal_distribution<double> noise(0.0, kSigma);
    for (int32_t y = 0; y < kH; ++y) {
      for (int32_t x = 0; x < kW; ++x) {
        const bool in = x >= x0 && x < x0 + size && y >= x0 && y < x0 + size;
        const double v =
            std::clamp(scene(x, y) + step + (in ? lift : 0.0) + noise(rng_), 0.0, 255.0);
        src.setLuma(x, y, static_cast<uint32_t>(std::lround(v / 255.0 * 65535.0)));
      }
    }
  }
  // Frame count of pixel (x, y) after the last frame.
  double count(int32_t x, int32_t y) {
    const DmaImage& n = engine_->_m_count[engine_->_m_cur_idx];
    const auto* row = static_cast<const uint8_t*>(n.hostPtr) + static_cast<size_t>(y) * n.rowPitch;
    return reinterpret_cast<const uint16_t*>(row)[x] / 65535.0 * kTnrCountScale;
  }
  // Median frame count over the pixels of the square [x0, x1)^2.
  double medianCount(int32_t x0, int32_t x1) {
    std::vector<double> v;
    for (int32_t y = x0; y < x1; ++y)
      for (int32_t x = x0; x < x1; ++x) v.push_back(count(x, y));
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  }
  // RMS of the destination luma minus the clean scene plus step, on the 8-bit scale.
  double residual(ShareFrame& dst, double step) {
    double se = 0;
    for (int32_t y = 0; y < kH; ++y) {
      for (int32_t x = 0; x < kW; ++x) {
        const double d = dst.luma(x, y) / 65535.0 * 255.0 - (scene(x, y) + step);
        se += d * d;
      }
    }
    return std::sqrt(se / (kW * kH));
  }

  std::mt19937 rng_{7};
};

TEST_F(AdaptivePipeline, FrameCountGrowsOnAStaticSceneIsCappedAndResetsWhereTheSampleIsTaken) {
  start(kW, kH);
  ShareFrame src(kW, kH, true, Layout::TwoBuffers), dst(kW, kH, true, Layout::TwoBuffers);
  frame(src, 0.0);
  ASSERT_EQ(run(src, dst, 0), 0);
  EXPECT_NEAR(medianCount(0, kH), 1.0, 1e-3) << "a first frame holds one sample";
  double last = 1.0;
  for (int32_t i = 1; i < 5; ++i) {
    frame(src, 0.0);
    ASSERT_EQ(run(src, dst, i), 0);
    const double m = medianCount(8, kH - 8);
    EXPECT_GT(m, last + 0.5) << "frame " << i;
    last = m;
  }
  for (int32_t i = 5; i < 16; ++i) {
    frame(src, 0.0);
    ASSERT_EQ(run(src, dst, i), 0);
  }
  EXPECT_NEAR(medianCount(8, kH - 8), kCap, 0.5) << "a static scene reaches the cap";
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) ASSERT_LE(count(x, y), kCap + 1e-3) << x << ", " << y;

  // A local change, small enough for the threshold map or large enough for the cut-off blend:
  // inside it the current sample is taken (a count of 1), around it the count stays.
  struct Case {
    int32_t x0, size;
    double lift;
    bool cutOff;
  };
  int32_t index = 16;
  for (const Case& c : {Case{24, 8, 30.0, false}, Case{20, 24, 120.0, true}}) {
    SCOPED_TRACE(c.cutOff ? "cut-off blend" : "threshold map");
    frame(src, 0.0, c.x0, c.size, c.lift);
    ASSERT_EQ(run(src, dst, index++), 0);
    EXPECT_EQ(engine_->_m_report.branch == TnrFrameBranch::CutOff, c.cutOff);
    EXPECT_NEAR(medianCount(c.x0 + 1, c.x0 + c.size - 1), 1.0, 0.05);
    EXPECT_GT(count(kW - 6, kH - 6), kCap - 1.5) << "away from the change";
    // Back to the scene, which is again a change inside the square; a few frames to settle.
    for (int32_t k = 0; k < 8; ++k) {
      frame(src, 0.0);
      ASSERT_EQ(run(src, dst, index++), 0);
    }
  }
}

// A change one or two map cells wide (the background a moving object has just uncovered is such
// a strip) is mostly static cells in the 9 x 9 smoothing of the map; its own cells still make
// it take the current sample, so it shows no trace of the old picture.
TEST_F(AdaptivePipeline, ANarrowChangeTakesTheCurrentSampleInsideItsCells) {
  start(kW, kH);
  ShareFrame src(kW, kH, true, Layout::TwoBuffers), dst(kW, kH, true, Layout::TwoBuffers);
  for (int32_t i = 0; i < 12; ++i) {
    frame(src, 0.0);
    ASSERT_EQ(run(src, dst, i), 0);
  }
  // Columns [40, 48) are the two cells 10 and 11 whole; a lift of 4 sigma, well inside the static
  // cells' threshold and above the pixel threshold of 2.
  constexpr int32_t kX0 = 40, kX1 = 48;
  constexpr double kLift = 4.0 * kSigma;
  std::normal_distribution<double> noise(0.0, kSigma);
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) {
      const double lift = x >= kX0 && x < kX1 ? kLift : 0.0;
      const double v = std::clamp(scene(x, y) + lift + noise(rng_), 0.0, 255.0);
      src.setLuma(x, y, static_cast<uint32_t>(std::lround(v / 255.0 * 65535.0)));
    }
  }
  ASSERT_EQ(run(src, dst, 12), 0);
  ASSERT_NE(engine_->_m_report.branch, TnrFrameBranch::CutOff);
  // Over the strip's inner columns (away from the cells beside it): the mean error against the
  // lifted scene, which the old picture pulls down, and the counts, which restart.
  double bias = 0;
  std::vector<double> counts;
  for (int32_t y = 4; y < kH - 4; ++y) {
    for (int32_t x = kX0 + 2; x < kX1 - 2; ++x) {
      bias += dst.luma(x, y) / 65535.0 * 255.0 - (scene(x, y) + kLift);
      counts.push_back(count(x, y));
    }
  }
  bias /= static_cast<double>(counts.size());
  EXPECT_GT(bias, -0.25 * kSigma) << "the strip keeps some of the old picture";
  std::nth_element(counts.begin(), counts.begin() + counts.size() / 2, counts.end());
  EXPECT_LT(counts[counts.size() / 2], 1.5) << "the strip's frame count restarts";
}

TEST_F(AdaptivePipeline, UniformBrightnessStepOverAStaticSceneIsNotTreatedAsMotion) {
  // With the correction the step keeps the history (counts stay, the output stays filtered);
  // without it, every pixel takes the current sample.
  for (bool corrected : {true, false}) {
    SCOPED_TRACE(corrected ? "brightness corrected" : "no correction");
    start(kW, kH, "Reg_adapt_brightness_enable", corrected ? "1" : "0");
    ShareFrame src(kW, kH, true, Layout::TwoBuffers), dst(kW, kH, true, Layout::TwoBuffers);
    for (int32_t i = 0; i < 10; ++i) {
      frame(src, 0.0);
      ASSERT_EQ(run(src, dst, i), 0);
    }
    const double before = residual(dst, 0.0);
    EXPECT_LT(before, 0.6 * kSigma) << "filtered before the step";
    constexpr double kStep = 20.0;  // ten sigmas
    frame(src, kStep);
    ASSERT_EQ(run(src, dst, 10), 0);
    EXPECT_NE(engine_->_m_report.branch, TnrFrameBranch::CutOff)
        << "a brightness change is no new scene";
    if (corrected) {
      EXPECT_GT(medianCount(16, kH - 16), kCap - 1.5);
      EXPECT_LT(residual(dst, kStep), 0.7 * kSigma) << "the output follows the step, filtered";
    } else {
      EXPECT_LT(medianCount(16, kH - 16), 1.5);
      EXPECT_GT(residual(dst, kStep), 0.8 * kSigma) << "the noisy current sample";
    }
  }
}

}  // namespace
