// Threshold-map kernels: quarter-size selection and the 9 x 9 box mean with mirrored borders.
// Maps are 16-bit normalised as in the engine; filtered reads are compared with 2/65535
// tolerance (see warp_diff_test.cpp), selections and constant fields exactly.
#include <random>

#include "gpu_fixture.h"

namespace gputest {
namespace {

constexpr double kTol16 = 2.0 / 65535.0;

class ThreshMap : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    tasks_ = std::make_unique<TnrTaskMgr>(gpuShared());
  }
  std::unique_ptr<TnrTaskMgr> tasks_;
};

// Plain 9 x 9 mean with the edge reflection of mirrored repeat.
Plane boxModel(const Plane& src) {
  Plane out(src.width, src.height);
  for (int y = 0; y < src.height; ++y) {
    for (int x = 0; x < src.width; ++x) {
      double sum = 0;
      for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx)
          sum += src.at(mirrorIndex(x + dx, src.width), mirrorIndex(y + dy, src.height));
      out.at(x, y) = sum / 81.0;
    }
  }
  return out;
}

TEST_F(ThreshMap, SelectionTakesTheMeanOfTheFourCentralPixelsOfEachCell) {
  const int w = 72, h = 40;  // map 18 x 10
  DmaImage weight, thresh;
  makeImage(weight, w, h, UNORM16);
  makeImage(thresh, w / 4, h / 4, UNORM16);
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> level(0, 40);
  Plane diff(w, h);
  for (double& v : diff.v) v = level(rng) / 255.0;
  writeImage(weight, diff);
  const float pixelThresh = 20.6f, minCut = 6.0f, maxCut = 300.0f;  // 300 stores as 1.0
  ASSERT_EQ(tasks_->resizeThresh(weight, thresh, pixelThresh, minCut, maxCut), 0);
  finish();
  for (int gy = 0; gy < h / 4; ++gy) {
    for (int gx = 0; gx < w / 4; ++gx) {
      const double mean = (diff.at(4 * gx + 1, 4 * gy + 1) + diff.at(4 * gx + 2, 4 * gy + 1) +
                           diff.at(4 * gx + 1, 4 * gy + 2) + diff.at(4 * gx + 2, 4 * gy + 2)) /
                          4.0;
      // Means are multiples of 0.25/255, at least 0.1/255 away from the threshold.
      const uint32_t expected = mean < pixelThresh / 255.0 ? 65535u : 1542u;  // 6/255 * 65535
      EXPECT_EQ(rawImage(thresh, gx, gy), expected) << gx << "," << gy << " mean " << mean * 255;
    }
  }
}

TEST_F(ThreshMap, DifferenceEqualToThePixelThresholdGetsTheMinimum) {
  DmaImage weight, thresh;
  makeImage(weight, 16, 16, UNORM16);
  makeImage(thresh, 4, 4, UNORM16);
  writeImage(weight, Plane(16, 16, 10.0 / 255.0));
  ASSERT_EQ(tasks_->resizeThresh(weight, thresh, 10.0f, 5.0f, 50.0f), 0);
  finish();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(rawImage(thresh, x, y), 5u * 257u) << x << "," << y;
}

TEST_F(ThreshMap, ZeroDifferencesGiveTheMaximumEverywhereAndTheBoxKeepsIt) {
  DmaImage weight, thresh, box;
  makeImage(weight, 48, 32, UNORM16);
  makeImage(thresh, 12, 8, UNORM16);
  makeImage(box, 12, 8, UNORM16);
  ASSERT_EQ(tasks_->resizeThresh(weight, thresh, 10.0f, 5.0f, 40.0f), 0);
  ASSERT_EQ(tasks_->box9x9(thresh, box), 0);
  finish();
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 12; ++x) {
      EXPECT_EQ(rawImage(thresh, x, y), 40u * 257u) << x << "," << y;
      EXPECT_EQ(rawImage(box, x, y), 40u * 257u) << x << "," << y;
    }
  }
}

TEST_F(ThreshMap, OneMinimumCellSpreadsOverItsNineByNineNeighbourhood) {
  const int w = 24, h = 20, cx = 12, cy = 10;
  const double big = 40.0 / 255.0, small = 5.0 / 255.0;
  DmaImage thresh, box;
  makeImage(thresh, w, h, UNORM16);
  makeImage(box, w, h, UNORM16);
  Plane map(w, h, big);
  map.at(cx, cy) = small;
  writeImage(thresh, map);
  ASSERT_EQ(tasks_->box9x9(thresh, box), 0);
  finish();
  const Plane out = readImage(box);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool near = std::abs(x - cx) <= 4 && std::abs(y - cy) <= 4;
      const double expected = near ? (80.0 * big + small) / 81.0 : big;
      EXPECT_NEAR(out.at(x, y), expected, kTol16) << x << "," << y;
    }
  }
}

TEST_F(ThreshMap, BoxMeanReflectsAtTheBorders) {
  for (const auto& [w, h] : {std::pair{20, 14}, std::pair{9, 9}, std::pair{33, 5}}) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    DmaImage thresh, box;
    makeImage(thresh, w, h, UNORM16);
    makeImage(box, w, h, UNORM16);
    std::mt19937 rng(w * h);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Plane map(w, h);
    for (double& v : map.v) v = quantize(unit(rng), UNORM16);
    writeImage(thresh, map);
    ASSERT_EQ(tasks_->box9x9(thresh, box), 0);
    finish();
    const Plane out = readImage(box), expected = boxModel(map);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_NEAR(out.at(x, y), expected.at(x, y), kTol16) << x << "," << y;
  }
}

}  // namespace
}  // namespace gputest
