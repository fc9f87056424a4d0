// Final blend kernels: threshold-map and global cut-off blends, output rounding and the in-place
// update of the blend image. Inputs that must be exact use 32-bit float images, which read
// back unchanged; the random cases allow one step of the output format (see warp_diff_test.cpp).
#include <algorithm>
#include <random>

#include "gpu_fixture.h"

namespace gputest {
namespace {

// Runs the two final blend kernels, threshBlend and weightBlend, and compares the destination
// buffer and the blend image with a CPU model or hand-worked values. Each test builds a frame with
// makeFrame, fills its planes, launches through tasks_, calls finish() and only then reads the
// results. The blend image is both input and output, so its expected values come from the planes
// kept on the host. Both kernels weight the current sample by k = min(weight / threshold, 1) and
// differ in where the threshold comes from: a quarter-size map, or one cut-off for the whole
// frame.
class Blend : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before a task manager is built on the shared GPU state.
    if (IsSkipped() || HasFatalFailure()) return;
    tasks_ = std::make_unique<TnrTaskMgr>(gpuShared());
  }

  struct Frame {
    DmaImage blend, weight, thresh;
    DmaBuffer cur, dst;
  };

  // A frame of width x height with a quarter-size map; luma buffers padded to `stride`.
  Frame& makeFrame(int width, int height, int stride, bool u16, DmaDataType imageType) {
    // Replaces the previous frame, so a reference from an earlier call dangles afterwards; callers
    // finish the launches on the old frame first.
    frame_ = std::make_unique<Frame>();
    makeImage(frame_->blend, width, height, imageType);
    makeImage(frame_->weight, width, height, imageType);
    // The lower bound of 1 keeps the map non-empty for small frames: a height of 2 gives 2 / 4 =
    // 0, raised to 1. The map stays 16-bit whatever imageType is.
    makeImage(frame_->thresh, std::max(width / 4, 1), std::max(height / 4, 1), UNORM16);
    makeBuffer(frame_->cur, stride, height, u16 ? U16 : U8);
    // Three more samples per row than cur, so a kernel that used one stride for both buffers would
    // write to the wrong places.
    makeBuffer(frame_->dst, stride + 3, height, u16 ? U16 : U8);
    frame_->cur.width = width;
    frame_->dst.width = width;
    return *frame_;
  }

  std::unique_ptr<TnrTaskMgr> tasks_;
  // Declared after tasks_, hence destroyed before it.
  std::unique_ptr<Frame> frame_;
};

struct BlendModel {
  // Result in 0..1 before rounding; the caller quantizes it to the image format.
  Plane out;
  // Rounded samples, row by row without padding, so pixel (x, y) is at y * width + x.
  std::vector<uint32_t> dst;
};

// out = min(c k + b (1 - k), 1) with k = min(w / t, 1); t per pixel from `threshold`.
template <typename T>
BlendModel blendModel(const Plane& blend, const Plane& weight, const std::vector<uint32_t>& cur,
                      double maxSample, T threshold) {
  BlendModel m{Plane(blend.width, blend.height), {}};
  for (int y = 0; y < blend.height; ++y) {
    for (int x = 0; x < blend.width; ++x) {
      const double t = threshold(x, y), w = weight.at(x, y);
      // A zero threshold means k = 1 whatever the weight, with no division. Otherwise a weight of
      // 10 against a threshold of 20 gives k = 0.5.
      const double k = (t == 0.0) ? 1.0 : std::fmin(w / t, 1.0);
      const double c = cur[static_cast<size_t>(y) * blend.width + x] / maxSample;
      const double out = std::fmin(c * k + blend.at(x, y) * (1.0 - k), 1.0);
      m.out.at(x, y) = out;
      m.dst.push_back(static_cast<uint32_t>(std::round(out * maxSample)));
    }
  }
  return m;
}

TEST_F(Blend, BothFamiliesFollowTheModel) {
  struct Case {
    bool thresholdMap, u16;
    DmaDataType imageType;
  };
  for (const Case& c : {Case{true, true, UNORM16}, Case{true, false, UNORM8},
                        Case{false, true, UNORM16}, Case{false, false, UNORM8}}) {
    SCOPED_TRACE(::testing::Message()
                 << (c.thresholdMap ? "threshBlend" : "weightBlend") << (c.u16 ? " u16" : " u8"));
    const int w = 68, h = 44;
    Frame& f = makeFrame(w, h, w + 6, c.u16, c.imageType);
    // Gives each of the four cases its own fixed seed, 0 to 3, so a failure can be repeated.
    std::mt19937 rng(c.u16 + 2 * c.thresholdMap);
    std::uniform_real_distribution<double> unit(0.0, 1.0), mapValue(0.2, 1.0);
    Plane blend(w, h), weight(w, h), map(w / 4, h / 4);
    for (double& v : blend.v) v = quantize(unit(rng), c.imageType);
    // Weights up to 0.5 fall on both sides of the thresholds (0.2 to 1 in the map, 60 / 255 =
    // 0.235 for the cut-off), so both partial blends and k = 1 occur.
    for (double& v : weight.v) v = quantize(unit(rng) * 0.5, c.imageType);
    for (double& v : map.v) v = quantize(mapValue(rng), UNORM16);
    const double maxSample = c.u16 ? 65535.0 : 255.0;
    const auto cur =
        samplesOf(w, h, [&](int, int) { return static_cast<uint32_t>(unit(rng) * maxSample); });
    writeImage(f.blend, blend);
    writeImage(f.weight, weight);
    writeImage(f.thresh, map);
    writeSamples(f.cur, cur);

    const float skip = 60.0f;
    BlendModel m;
    if (c.thresholdMap) {
      ASSERT_EQ(tasks_->threshBlend(f.cur, f.blend, f.weight, f.thresh, f.dst, c.u16), 0);
      m = blendModel(blend, weight, cur, maxSample, [&](int x, int y) {
        // Maps the pixel centre to map coordinates: x = 67 gives 16.875 on a map 17 cells wide,
        // where the clamp matters.
        return sampleLinearClamp(map, (x + 0.5) * 0.25, (y + 0.5) * 0.25);
      });
    } else {
      ASSERT_EQ(tasks_->weightBlend(f.cur, f.blend, f.weight, f.dst, c.u16, skip), 0);
      m = blendModel(blend, weight, cur, maxSample, [&](int, int) { return skip / 255.0; });
    }
    finish();
    const Plane out = readImage(f.blend);
    const double step = c.imageType == UNORM16 ? 1.0 / 65535.0 : 1.0 / 255.0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint32_t want = m.dst[static_cast<size_t>(y) * w + x];
        // Widened to a signed type because an unsigned difference would wrap when the result is
        // one below the model.
        ASSERT_LE(std::abs(static_cast<int64_t>(sample(f.dst, x, y)) - want), 1)
            << "destination (" << x << ", " << y << ")";
        ASSERT_NEAR(out.at(x, y), quantize(m.out.at(x, y), c.imageType), step * 1.01)
            << "blend image (" << x << ", " << y << ")";
      }
    }
  }
}

// Exact cases of the global cut-off blend, 8-bit: skip 20, weights from a float image.
TEST_F(Blend, WeightBlendHalvesAtHalfTheCutOffAndTakesTheCurrentSampleAboveIt) {
  const int w = 8, h = 2;
  Frame& f = makeFrame(w, h, w, false, UNORM8);
  // Used in place of f.weight, which is 8-bit here.
  DmaImage weight;
  makeImage(weight, w, h, F32);
  Plane diffs(w, h);
  for (int x = 0; x < w; ++x) {
    diffs.at(x, 0) = static_cast<float>(10.0f / 255.0f);  // k = 0.5
    diffs.at(x, 1) = static_cast<float>(30.0f / 255.0f);  // k = 1
  }
  writeImage(weight, diffs);
  Plane blend(w, h, 0.0);
  blend.at(0, 0) = 100.0 / 255.0;
  writeImage(f.blend, blend);
  // Row 0: current 200 with blend 100 gives 150; current 255 with blend 0 gives out 0.5, which
  // is 127.5 on the 8-bit scale and rounds away from zero to 128.
  writeSamples(f.cur, samplesOf(w, h, [](int x, int y) {
                 return y == 0 && x == 0 ? 200u : 255u - 2 * x * y;
               }));
  ASSERT_EQ(tasks_->weightBlend(f.cur, f.blend, weight, f.dst, 0, 20.0f), 0);
  finish();
  EXPECT_EQ(sample(f.dst, 0, 0), 150u);
  EXPECT_EQ(rawImage(f.blend, 0, 0), 150u);
  for (int x = 1; x < w; ++x) {
    EXPECT_EQ(sample(f.dst, x, 0), 128u) << x;
    // 127.5 becomes 128 whether ties go to even or away from zero, so the image store may use
    // either rule.
    EXPECT_EQ(rawImage(f.blend, x, 0), 128u) << "0.5 stored in the 8-bit image, column " << x;
    EXPECT_EQ(sample(f.dst, x, 1), 255u - 2 * x) << "k = 1 keeps the current sample, column " << x;
  }
}

TEST_F(Blend, SixteenBitFullScaleGives65535) {
  Frame& f = makeFrame(4, 2, 4, true, UNORM16);
  // 1.0 is far above the cut-off of 20 / 255, so k = 1 and the blend image, not filled here, has a
  // factor of zero.
  writeImage(f.weight, Plane(4, 2, 1.0));
  writeSamples(f.cur, samplesOf(4, 2, [](int, int) { return 65535u; }));
  ASSERT_EQ(tasks_->weightBlend(f.cur, f.blend, f.weight, f.dst, 1, 20.0f), 0);
  finish();
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(sample(f.dst, x, y), 65535u);
      EXPECT_EQ(rawImage(f.blend, x, y), 65535u) << "the blend image is updated in place";
    }
  }
}

TEST_F(Blend, ZeroThresholdMapTakesTheCurrentSampleEvenWithoutDifference) {
  const int w = 16, h = 8;
  Frame& f = makeFrame(w, h, w, true, UNORM16);
  Plane weight(w, h, 0.0);
  // Covers both quotients with a zero divisor: 0 / 0 in most pixels and 0.25 / 0 in every other
  // pixel of row 3.
  for (int x = 0; x < w; x += 2) weight.at(x, 3) = 0.25;
  writeImage(f.weight, weight);
  // 0.75 is about 49151 in 16 bits, while the current samples end at 15049, so any share of the
  // old blend would show.
  writeImage(f.blend, Plane(w, h, 0.75));
  writeImage(f.thresh, Plane(w / 4, h / 4, 0.0));
  const auto cur = samplesOf(w, h, [](int x, int y) { return 1000u * x + 7u * y; });
  writeSamples(f.cur, cur);
  ASSERT_EQ(tasks_->threshBlend(f.cur, f.blend, f.weight, f.thresh, f.dst, 1), 0);
  finish();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(sample(f.dst, x, y), cur[y * w + x]) << x << "," << y;
}

TEST_F(Blend, OddWidthLeavesTheLastColumnOfTheDestination) {
  const int w = 9, h = 4;
  for (bool thresholdMap : {true, false}) {
    Frame& f = makeFrame(w, h, w, false, UNORM8);
    // Marks the whole destination, padding included, so that untouched samples can be told from
    // written ones.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w + 3; ++x) setSample(f.dst, x, y, 77);
    writeSamples(f.cur, samplesOf(w, h, [](int, int) { return 9u; }));
    writeImage(f.weight, Plane(w, h, 1.0));
    if (thresholdMap) {
      // A weight of 1 over a threshold of 0.1 gives k = 1, so written columns hold exactly 9, as
      // in the cut-off case.
      writeImage(f.thresh, Plane(w / 4, h / 4, 0.1));
      ASSERT_EQ(tasks_->threshBlend(f.cur, f.blend, f.weight, f.thresh, f.dst, 0), 0);
    } else {
      ASSERT_EQ(tasks_->weightBlend(f.cur, f.blend, f.weight, f.dst, 0, 20.0f), 0);
    }
    finish();
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w + 3; ++x) {
        // Columns 0 to 7 are written; column 8 and the three padding columns keep 77.
        EXPECT_EQ(sample(f.dst, x, y), x < w - 1 ? 9u : 77u)
            << (thresholdMap ? "threshBlend " : "weightBlend ") << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace gputest
