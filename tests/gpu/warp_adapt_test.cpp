// The adaptive mode's warp: where a block's local vector agrees with the fitted global motion,
// its pixels are displaced by the fitted motion evaluated at each pixel; elsewhere by the local
// vector. The previous result is a ramp along x and the current frame zero, so the signed
// difference written by the kernel tells where each pixel was sampled.
#include <cmath>

#include "gpu_fixture.h"

namespace gputest {
namespace {

constexpr int kW = 64, kH = 48;
constexpr double kBase = 0.1, kSlope = 0.01;  // previous value of pixel column x: base + slope x

// A signed normalised sample.
double snorm16(uint32_t raw) { return static_cast<int16_t>(static_cast<uint16_t>(raw)) / 32767.0; }

class WarpAdapt : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    tasks_ = std::make_unique<TnrTaskMgr>(gpuShared());
    makeImage(pre_, kW, kH, UNORM16);
    makeImage(preCount_, kW, kH, UNORM16);
    makeImage(weight_, kW, kH, SNORM16);
    makeImage(count_, kW, kH, UNORM16);
    makeImage(flowX_, kW / 2, kH / 2, F32);
    makeImage(flowY_, kW / 2, kH / 2, F32);
    makeBuffer(cur_, kW, kH, U16);
    Plane ramp(kW, kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) ramp.at(x, y) = kBase + kSlope * x;
    writeImage(pre_, ramp);
    writeImage(preCount_, Plane(kW, kH, 3.0 / 64.0));
  }

  // The x displacement (frame pixels) the kernel applied at pixel (x, y).
  double displacement(int x, int y) {
    return x - (snorm16(rawImage(weight_, x, y)) - kBase) / kSlope;
  }

  std::unique_ptr<TnrTaskMgr> tasks_;
  DmaImage pre_, preCount_, weight_, count_, flowX_, flowY_;
  DmaBuffer cur_;
};

TEST_F(WarpAdapt, AgreeingBlocksTakeTheFittedMotionTheOthersTheirLocalVector) {
  // Fitted motion in halved-luma pixels: u = 1 + 0.02 x, v = 0. Local vectors 1.2 (within the
  // tolerance 0.5 of the fit at every block here) except block (10, 12), which moves 3.
  const float motion[6] = {1.0f, 0.02f, 0.0f, 0.0f, 0.0f, 0.0f};
  Plane fx(kW / 2, kH / 2, 1.2), fy(kW / 2, kH / 2, 0.0);
  fx.at(10, 12) = 3.0;
  // The fit at block 20 is 1.4: 1.2 stays within 0.5 of it up to block 34, beyond the columns
  // checked.
  writeImage(flowX_, fx);
  writeImage(flowY_, fy);
  writeSamples(cur_, samplesOf(kW, kH, [](int, int) { return 0u; }));

  struct Case {
    const float* motion;
    const char* what;
  };
  for (const Case& c : {Case{motion, "fitted motion"}, Case{nullptr, "no fit"}}) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(tasks_->warpDiffAdapt(pre_, preCount_, cur_, flowX_, flowY_, weight_, count_, 1,
                                    c.motion, 0.5f),
              0);
    finish();
    // Away from the mirrored borders: columns 12 .. 51 sample inside the ramp.
    for (int y = 2; y < kH - 2; ++y) {
      for (int x = 12; x < kW - 12; ++x) {
        const int gx = x / 2, gy = y / 2;
        const double local = 2.0 * fx.at(gx, gy);
        const double hx = (x + 0.5) * 0.5 - 0.5;  // the pixel centre in the halved luma
        const bool agrees = c.motion != nullptr && std::fabs(local / 2.0 - (1.0 + 0.02 * gx)) < 0.5;
        const double want = agrees ? 2.0 * (1.0 + 0.02 * hx) : local;
        ASSERT_NEAR(displacement(x, y), want, 0.02) << "pixel " << x << ", " << y;
        ASSERT_NEAR(rawImage(count_, x, y) / 65535.0, 3.0 / 64.0, 1.0 / 65535.0)
            << "the frame count is warped with the result";
      }
    }
    // The disagreeing block really took its own vector (3 halved pixels = 6 frame pixels).
    EXPECT_NEAR(displacement(20, 24), 6.0, 0.02);
    // An agreeing pixel: the fit at its centre (2.79 frame pixels), not its vector's 2.4.
    EXPECT_NEAR(displacement(40, 24), c.motion != nullptr ? 2.0 * (1.0 + 0.02 * 19.75) : 2.4, 0.02);
  }
}

}  // namespace
}  // namespace gputest
