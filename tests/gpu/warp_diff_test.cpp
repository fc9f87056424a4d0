// Warp, global blend and difference kernels against a CPU model of their arithmetic.
//
// Tolerances: the model works in double precision, the kernels in single precision with
// multiply-add contraction, and OpenCL lets linear filtering run at reduced precision; PoCL
// filters in single precision. A filtered value therefore differs from the model by a few
// single-precision ulps before it is stored, which the 16-bit normalised store can turn into
// one step of 1/65535 when the value lies near a rounding edge: 2/65535 covers that and the
// contraction. Unfiltered paths (zero flow) are compared exactly.
#include <random>

#include "gpu_fixture.h"

namespace gputest {
namespace {

constexpr double kTol16 = 2.0 / 65535.0;

struct WarpModel {
  Plane blended, diff;
};

// The warp model: per 2 x 2 block one flow vector, four mirrored bilinear reads.
WarpModel warpModel(const Plane& pre, const std::vector<uint32_t>& cur, double maxSample,
                    const Plane& flowX, const Plane& flowY, double ratio) {
  const int w = pre.width, h = pre.height;
  WarpModel m{Plane(w, h, -1.0), Plane(w, h, -1.0)};
  for (int gy = 0; gy < h / 2; ++gy) {
    for (int gx = 0; gx < w / 2; ++gx) {
      const double fx = 2.0 * flowX.at(gx, gy), fy = 2.0 * flowY.at(gx, gy);
      const double sx = 2 * gx + 0.5 - fx, sy = 2 * gy + 0.5 - fy;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const int x = 2 * gx + dx, y = 2 * gy + dy;
          const double p = sampleLinearMirror(pre, (sx + dx) / w, (sy + dy) / h);
          const double c = cur[static_cast<size_t>(y) * w + x] / maxSample;
          m.blended.at(x, y) = p * ratio + c * (1.0 - ratio);
          m.diff.at(x, y) = std::fabs(p - c);
        }
      }
    }
  }
  return m;
}

class WarpBlendDiff : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    tasks_ = std::make_unique<TnrTaskMgr>(gpuShared());
  }

  struct Frame {
    DmaImage pre, dst, weight, flowX, flowY;
    DmaBuffer cur;
  };

  // Frame of width x height; the luma buffer's rows are `stride` samples long.
  Frame& makeFrame(int width, int height, int stride, DmaDataType imageType, bool u16) {
    frame_ = std::make_unique<Frame>();
    makeImage(frame_->pre, width, height, imageType);
    makeImage(frame_->dst, width, height, imageType);
    makeImage(frame_->weight, width, height, imageType);
    makeImage(frame_->flowX, width / 2, height / 2, F32);
    makeImage(frame_->flowY, width / 2, height / 2, F32);
    makeBuffer(frame_->cur, stride, height, u16 ? U16 : U8);
    frame_->cur.width = width;  // a padded luma plane: rows longer than the frame
    return *frame_;
  }

  std::unique_ptr<TnrTaskMgr> tasks_;
  std::unique_ptr<Frame> frame_;
};

TEST_F(WarpBlendDiff, FollowsTheModelWithFractionalFlowAcrossTheBorders) {
  struct Case {
    int width, height, stride;
    bool u16;
    DmaDataType imageType;
  };
  for (const Case& c : {Case{64, 48, 70, true, UNORM16}, Case{46, 38, 46, false, UNORM16},
                        Case{40, 34, 48, false, UNORM8}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << (c.u16 ? " u16" : " u8"));
    Frame& f = makeFrame(c.width, c.height, c.stride, c.imageType, c.u16);
    std::mt19937 rng(c.width);
    std::uniform_real_distribution<double> unit(0.0, 1.0), flow(-3.0, 3.0);
    Plane pre(c.width, c.height), fx(f.flowX.width, f.flowX.height), fy(fx.width, fx.height);
    for (double& v : pre.v) v = quantize(unit(rng), c.imageType);
    for (double& v : fx.v) v = static_cast<float>(flow(rng));
    for (double& v : fy.v) v = static_cast<float>(flow(rng));
    const double maxSample = c.u16 ? 65535.0 : 255.0;
    const auto cur = samplesOf(
        c.width, c.height, [&](int, int) { return static_cast<uint32_t>(unit(rng) * maxSample); });
    writeImage(f.pre, pre);
    writeImage(f.flowX, fx);
    writeImage(f.flowY, fy);
    writeSamples(f.cur, cur);

    const float ratio = 0.3f;
    ASSERT_EQ(tasks_->warpBlendDiff(f.pre, f.cur, f.flowX, f.flowY, f.dst, f.weight, c.u16 ? 1 : 0,
                                    ratio),
              0);
    finish();

    const WarpModel m = warpModel(pre, cur, maxSample, fx, fy, ratio);
    const double tol = c.imageType == UNORM16 ? kTol16 : 1.0 / 255.0;
    const Plane dst = readImage(f.dst), weight = readImage(f.weight);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        ASSERT_NEAR(dst.at(x, y), quantize(m.blended.at(x, y), c.imageType), tol)
            << "blended (" << x << ", " << y << ")";
        ASSERT_NEAR(weight.at(x, y), quantize(m.diff.at(x, y), c.imageType), tol)
            << "difference (" << x << ", " << y << ")";
      }
    }
  }
}

TEST_F(WarpBlendDiff, ZeroFlowBlendsAndDiffersPixelByPixel) {
  // 8-bit stream: previous 0.4, current 51 (0.2), ratio 0.25: blended 0.25, difference 0.2.
  Frame& f = makeFrame(8, 4, 8, UNORM8, false);
  writeImage(f.pre, Plane(8, 4, 102.0 / 255.0));
  writeSamples(f.cur, samplesOf(8, 4, [](int, int) { return 51u; }));
  ASSERT_EQ(tasks_->warpBlendDiff(f.pre, f.cur, f.flowX, f.flowY, f.dst, f.weight, 0, 0.25f), 0);
  DmaBuffer sum;
  makeBuffer(sum, 1, 1, U32);
  ASSERT_EQ(tasks_->diffSum(f.weight, sum), 0);
  finish();
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(rawImage(f.dst, x, y), 64u) << "0.25 stores as 64/255 at " << x << "," << y;
      EXPECT_EQ(rawImage(f.weight, x, y), 51u) << x << "," << y;
    }
  }
  EXPECT_EQ(sample(sum, 0, 0), 51u * 32u) << "round(0.2 * 255) = 51 for each pixel";
}

// Ratio 1 copies the warped previous result, so the written image shows where each pixel was
// sampled from. Columns of the previous result hold distinct values.
TEST_F(WarpBlendDiff, FlowMovesTheSamplingPointAndMirrorsAtTheBorder) {
  const int w = 16, h = 4;
  Frame& f = makeFrame(w, h, w, UNORM16, true);
  Plane pre(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pre.at(x, y) = (1000.0 * (x + 1) + y) / 65535.0;
  writeImage(f.pre, pre);
  writeSamples(f.cur, samplesOf(w, h, [](int, int) { return 0u; }));

  struct Case {
    float halfFlow;
    int (*source)(int x);
  };
  const Case cases[] = {
      // 0.5 at half resolution is one frame pixel: pre00 is the previous result at bx - 1.
      {0.5f, [](int x) { return mirrorIndex(x - 1, 16); }},
      // Three pixels to the left of column 0 reads column 2 (mirrored), not column 0 (clamped).
      {1.5f, [](int x) { return mirrorIndex(x - 3, 16); }},
      {-1.0f, [](int x) { return mirrorIndex(x + 2, 16); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "half-resolution flow " << c.halfFlow);
    writeImage(f.flowX, Plane(f.flowX.width, f.flowX.height, c.halfFlow));
    writeImage(f.flowY, Plane(f.flowY.width, f.flowY.height, 0.0));
    ASSERT_EQ(tasks_->warpBlendDiff(f.pre, f.cur, f.flowX, f.flowY, f.dst, f.weight, 1, 1.0f), 0);
    finish();
    const Plane dst = readImage(f.dst);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        EXPECT_NEAR(dst.at(x, y), pre.at(c.source(x), y), kTol16) << x << "," << y;
      }
    }
  }
}

TEST_F(WarpBlendDiff, OddSizesLeaveTheLastColumnAndRowUnwritten) {
  const int w = 41, h = 7;
  Frame& f = makeFrame(w, h, w, UNORM16, true);
  writeImage(f.pre, Plane(w, h, 0.5));
  writeImage(f.dst, Plane(w, h, 1.0));
  writeImage(f.weight, Plane(w, h, 1.0));
  writeSamples(f.cur, samplesOf(w, h, [](int, int) { return 0u; }));
  ASSERT_EQ(tasks_->warpBlendDiff(f.pre, f.cur, f.flowX, f.flowY, f.dst, f.weight, 1, 0.5f), 0);
  finish();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool written = x < w - 1 && y < h - 1;
      EXPECT_EQ(rawImage(f.dst, x, y), written ? 16384u : 65535u) << x << "," << y;
      EXPECT_EQ(rawImage(f.weight, x, y), written ? 32768u : 65535u) << x << "," << y;
    }
  }
}

TEST_F(WarpBlendDiff, DiffSumAddsRoundedDifferencesOfTheWholeImage) {
  // 70 x 46 blocks do not fill 32 x 32 work-groups: the rounded-up items must add nothing.
  const int w = 140, h = 92;
  DmaImage weightImage;
  makeImage(weightImage, w, h, UNORM16);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> level(0, 65535);
  Plane weight(w, h);
  uint64_t expected = 0;
  for (double& v : weight.v) {
    int s = level(rng);
    // Keep away from the halves, where single and double precision may round apart.
    while (std::fabs(std::fmod(s * 255.0 / 65535.0, 1.0) - 0.5) < 1e-3) s = level(rng);
    v = s / 65535.0;
    expected += static_cast<uint64_t>(std::round(v * 255.0));
  }
  writeImage(weightImage, weight);
  DmaBuffer sum;
  makeBuffer(sum, 1, 1, U32);
  ASSERT_EQ(tasks_->diffSum(weightImage, sum), 0);
  finish();
  EXPECT_EQ(sample(sum, 0, 0), expected);
  // The counter accumulates: a second launch doubles it.
  ASSERT_EQ(tasks_->diffSum(weightImage, sum), 0);
  finish();
  EXPECT_EQ(sample(sum, 0, 0), 2 * expected);
}

}  // namespace
}  // namespace gputest
