// The engine's frame report against what the frame did: the path, the branch and the global
// difference sum that chose it (recomputed from the engine's own difference image), and the
// codes and times of the steps.
#include <gtest/gtest.h>

#include "pipeline_fixture.h"
#include "share_frame.h"
#include "tnr_engine.h"

namespace nerktest {
namespace {

constexpr int32_t kW = 96;
constexpr int32_t kH = 64;

// The sum diffSum forms over the 8-bit difference image: one level per pixel.
uint64_t differenceLevels(DmaImage& weight) {
  weight.cpuSyncStart();
  const auto* base = static_cast<const uint8_t*>(weight.hostPtr);
  uint64_t sum = 0;
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) sum += base[int64_t{y} * weight.rowPitch + x];
  }
  return sum;
}

class FrameReport : public Pipeline {};

TEST_F(FrameReport, GivesThePathTheBranchAndTheSumThatChoseIt) {
  const struct {
    const char* globalThresh;  // Reg_diff_global_thresh_value
    TnrFrameBranch branch;
  } cases[] = {{"0", TnrFrameBranch::CutOff}, {"1000000000", TnrFrameBranch::ThreshMap}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.globalThresh);
    start(kW, kH, "Reg_diff_global_thresh_value", c.globalThresh);
    if (IsSkipped()) return;
    ShareFrame src(kW, kH, false, Layout::OneBuffer);
    ShareFrame dst(kW, kH, false, Layout::OneBuffer);
    const TnrFrameReport& r = engine_->_m_report;

    src.fillBytes(1);
    ASSERT_EQ(run(src, dst, 0), 0);
    EXPECT_EQ(r.path, TnrFramePath::FirstFrame);
    EXPECT_EQ(r.branch, TnrFrameBranch::None);
    EXPECT_FALSE(r.haveDiff);
    EXPECT_FALSE(r.adaptive) << "the specified mode has no sigma";

    src.fillBytes(40);
    ASSERT_EQ(run(src, dst, 1), 0);
    EXPECT_EQ(r.path, TnrFramePath::Temporal);
    EXPECT_EQ(r.branch, c.branch);
    ASSERT_TRUE(r.haveDiff);
    const int32_t type = engine_->_m_weight.dataType;
    ASSERT_TRUE(type == U8 || type == UNORM8) << "8-bit frames give an 8-bit difference image";
    EXPECT_EQ(r.globalDiffSum, differenceLevels(engine_->_m_weight));
    EXPECT_GT(r.globalDiffSum, 0u);
    EXPECT_FLOAT_EQ(r.diffValue, static_cast<float>(r.globalDiffSum) / (kW * kH));
    EXPECT_EQ(r.diffValue > r.globalThresh, c.branch == TnrFrameBranch::CutOff);
    EXPECT_EQ(r.codes.motionEstimate, 0);
    EXPECT_EQ(r.codes.finish, 0);
    EXPECT_EQ(r.codes.gpu, 0);
    EXPECT_GT(r.times.flowMs, 0.0);
    EXPECT_EQ(r.times.noiseMs, 0.0) << "no noise estimate in the specified mode";

    // A bypassed frame, then a frame that refuses its arguments: each reports itself alone.
    ASSERT_EQ(run(src, dst, 2, nullptr, true), 0);
    EXPECT_EQ(r.path, TnrFramePath::Bypass);
    EXPECT_EQ(r.branch, TnrFrameBranch::None);
    EXPECT_FALSE(r.haveDiff);
    TnrProcessParam pp{0, {}, 3};
    EXPECT_EQ(engine_->process(&src.img, &pp, nullptr), 3);
    EXPECT_EQ(r.path, TnrFramePath::None);
  }
}

TEST_F(FrameReport, AdaptiveModeGivesTheSigmaAndTheFittedMotion) {
  adaptive_ = true;
  start(kW, kH);
  if (IsSkipped()) return;
  ShareFrame src(kW, kH, false, Layout::OneBuffer);
  ShareFrame dst(kW, kH, false, Layout::OneBuffer);
  const TnrFrameReport& r = engine_->_m_report;
  src.fillBytes(1);
  ASSERT_EQ(run(src, dst, 0), 0);
  EXPECT_EQ(r.path, TnrFramePath::FirstFrame);
  EXPECT_TRUE(r.adaptive);
  EXPECT_EQ(r.sigma, engine_->_m_adapt.sigma());
  EXPECT_GT(r.sigma, 0.0f);
  src.fillBytes(9);
  ASSERT_EQ(run(src, dst, 1), 0);
  EXPECT_TRUE(r.temporal());
  EXPECT_EQ(r.sigma, engine_->_m_adapt.sigma());
  EXPECT_EQ(r.globalThresh, engine_->_m_thresholds.global);
  EXPECT_EQ(r.motionFitted, engine_->_m_motion.valid);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r.motion[i], engine_->_m_motion.a[i]) << i;
}

}  // namespace
}  // namespace nerktest
