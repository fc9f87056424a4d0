// The buffer formulation of the kernels against the image formulation on the same driver: the
// same random planes go through every step of a temporal frame (warp, sum, threshold map, both
// final blends) once as images and once as plain buffers, and every plane a step writes must be
// byte for byte the same, as must the destination samples and the sum. Sizes cover odd widths
// and heights, rows that are not a multiple of the eight pixels per work-item, padded frame
// rows, both depths, flows that reach far past the borders and the zero thresholds whose
// quotient is not a number.
#include <random>
#include <string>

#include "gpu_fixture.h"

namespace gputest {
namespace {

struct Case {
  int width, height, stride;
  bool u16;
  double flowRange;  // flow components uniform in +-flowRange (halved-luma pixels)
  double noise;      // current samples: previous values plus noise of this amplitude
  float minCutOff;   // threshold map values (0..255 scale)
  float skipCutOff;  // cut-off blend
};

constexpr Case kCases[] = {
    {96, 64, 96, true, 3.0, 0.05, 0.0f, 20.0f},   {37, 23, 42, true, 3.0, 0.05, 4.0f, 20.0f},
    {37, 23, 40, false, 3.0, 0.05, 0.0f, 20.0f},  {2, 2, 2, true, 1.0, 0.2, 0.0f, 0.0f},
    {130, 17, 131, false, 40.0, 0.5, 2.0f, 0.0f}, {250, 61, 257, true, 40.0, 0.02, 0.0f, 8.0f},
    {17, 9, 17, false, 0.0, 0.1, 0.0f, 20.0f},    {203, 122, 208, true, 6.0, 0.01, 1.0f, 20.0f},
};

// The planes of one formulation, sized as the engine sizes them for a width x height frame.
struct Planes {
  DmaImage pre, flowX, flowY, blend, cutOffBlend, weight, thresh, threshBox;
  DmaBuffer sum, dst, cutOffDst;
};

class Formulations : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (context().deviceInfo.gpuType != GpuType::Other) {
      GTEST_SKIP() << "plain-buffer planes are made on the generic family only";
    }
    tasks_ = std::make_unique<TnrTaskMgr>(gpuShared());
  }

  void makePlanes(Planes& p, const Case& c, bool buffers) {
    const DmaDataType type = c.u16 ? UNORM16 : UNORM8;
    const int wa = (c.width + 15) / 16 * 16, ha = (c.height + 15) / 16 * 16;
    auto plane = [&](DmaImage& image, int w, int h, DmaDataType t) {
      if (buffers) {
        makePlaneBuffer(image, w, h, t);
      } else {
        makeImage(image, w, h, t);
      }
    };
    plane(p.pre, c.width, c.height, type);
    plane(p.blend, c.width, c.height, type);
    plane(p.cutOffBlend, c.width, c.height, type);
    plane(p.flowX, wa / 2, ha / 2, F32);
    plane(p.flowY, wa / 2, ha / 2, F32);
    plane(p.weight, wa, ha, type);
    plane(p.thresh, wa / 4, ha / 4, type);
    plane(p.threshBox, wa / 4, ha / 4, type);
    makeBuffer(p.sum, 1, 1, U32);
    for (DmaBuffer* d : {&p.dst, &p.cutOffDst}) {
      makeBuffer(*d, c.stride, c.height, c.u16 ? U16 : U8);
      d->width = c.width;
    }
  }

  std::unique_ptr<TnrTaskMgr> tasks_;
};

// Raw bytes of a plane's rows (its padding aside).
std::string rowsOf(const DmaObject& o) {
  std::string bytes;
  const size_t row = static_cast<size_t>(o.width) * o.elementSize;
  for (int y = 0; y < o.height; ++y) {
    bytes.append(static_cast<const char*>(o.hostPtr) + static_cast<size_t>(y) * o.rowPitch, row);
  }
  return bytes;
}

// The first differing element of two planes of one layout, or "" when they are the same.
std::string firstDifference(const DmaObject& image, const DmaObject& buffer) {
  const std::string a = rowsOf(image), b = rowsOf(buffer);
  if (a.size() != b.size()) return "sizes differ";
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      const size_t element = i / image.elementSize;
      return "element (" + std::to_string(element % image.width) + ", " +
             std::to_string(element / image.width) + ")";
    }
  }
  return "";
}

TEST_F(Formulations, EveryStepWritesTheSameBytesFromImagesAndFromBuffers) {
  for (size_t n = 0; n < std::size(kCases); ++n) {
    const Case& c = kCases[n];
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " stride " << c.stride
                                      << (c.u16 ? " u16" : " u8") << " flow +-" << c.flowRange);
    Planes img, buf;
    makePlanes(img, c, false);
    makePlanes(buf, c, true);
    if (HasFatalFailure()) return;
    const int mode = c.u16 ? 1 : 0;
    const uint32_t maxLevel = c.u16 ? 65535 : 255;

    std::mt19937 rng(static_cast<uint32_t>(n) + 11u);
    std::uniform_int_distribution<uint32_t> level(0, maxLevel);
    std::uniform_real_distribution<double> flow(-c.flowRange, c.flowRange),
        noise(-c.noise, c.noise);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const uint32_t p = level(rng);
        setRawImage(img.pre, x, y, p);
        setRawImage(buf.pre, x, y, p);
        const double v = std::clamp(p / double(maxLevel) + noise(rng), 0.0, 1.0);
        const auto s = static_cast<uint32_t>(std::lround(v * maxLevel));
        for (DmaBuffer* d : {&img.dst, &buf.dst, &img.cutOffDst, &buf.cutOffDst}) {
          setSample(*d, x, y, s);
        }
      }
    }
    Plane fx(img.flowX.width, img.flowX.height), fy(fx.width, fx.height);
    for (size_t i = 0; i < fx.v.size(); ++i) {
      // Every fourth vector on the quarter-pixel grid: sampling points on pixel centres and
      // exactly between them.
      const bool grid = i % 4 == 0;
      fx.v[i] = grid ? std::round(flow(rng) * 4) / 4 : static_cast<float>(flow(rng));
      fy.v[i] = grid ? std::round(flow(rng) * 4) / 4 : static_cast<float>(flow(rng));
    }
    for (Planes* p : {&img, &buf}) {
      writeImage(p->flowX, fx);
      writeImage(p->flowY, fy);
    }

    // The current frame is the destination's initial content; the blends then write over it.
    for (Planes* p : {&img, &buf}) {
      ASSERT_EQ(tasks_->warpBlendDiff(p->pre, p->dst, p->flowX, p->flowY, p->blend, p->weight, mode,
                                      0.85f),
                0);
      ASSERT_EQ(tasks_->diffSum(p->weight, p->sum), 0);
      ASSERT_EQ(tasks_->resizeThresh(p->weight, p->thresh, 12.0f, c.minCutOff, 24.0f), 0);
      ASSERT_EQ(tasks_->box9x9(p->thresh, p->threshBox), 0);
    }
    finish();
    EXPECT_EQ(firstDifference(img.blend, buf.blend), "") << "warpBlendDiff blend";
    EXPECT_EQ(firstDifference(img.weight, buf.weight), "") << "warpBlendDiff difference";
    EXPECT_EQ(sample(img.sum, 0, 0), sample(buf.sum, 0, 0)) << "diffSum";
    EXPECT_EQ(firstDifference(img.thresh, buf.thresh), "") << "resizeSelect";
    EXPECT_EQ(firstDifference(img.threshBox, buf.threshBox), "") << "box9x9";

    // Both final blends from the same globally blended plane (they update it in place).
    for (Planes* p : {&img, &buf}) {
      std::memcpy(p->cutOffBlend.hostPtr, p->blend.hostPtr, static_cast<size_t>(p->blend.size));
      DmaBuffer cur;
      makeBuffer(cur, c.stride, c.height, c.u16 ? U16 : U8);
      cur.width = c.width;
      std::memcpy(cur.hostPtr, p->dst.hostPtr, static_cast<size_t>(p->dst.size));
      ASSERT_EQ(tasks_->threshBlend(cur, p->blend, p->weight, p->threshBox, p->dst, mode), 0);
      ASSERT_EQ(
          tasks_->weightBlend(cur, p->cutOffBlend, p->weight, p->cutOffDst, mode, c.skipCutOff), 0);
      finish();
    }
    EXPECT_EQ(firstDifference(img.dst, buf.dst), "") << "threshBlend destination";
    EXPECT_EQ(firstDifference(img.blend, buf.blend), "") << "threshBlend blend";
    EXPECT_EQ(firstDifference(img.cutOffDst, buf.cutOffDst), "") << "weightBlend destination";
    EXPECT_EQ(firstDifference(img.cutOffBlend, buf.cutOffBlend), "") << "weightBlend blend";
  }
}

TEST_F(Formulations, LaunchesPickTheBufferKernelsAndRefuseMixedOrMismatchedPlanes) {
  const Case c = kCases[1];
  Planes img, buf;
  makePlanes(img, c, false);
  makePlanes(buf, c, true);
  if (HasFatalFailure()) return;
  tasks_->setLaunchRecording(true);
  ASSERT_EQ(
      tasks_->warpBlendDiff(buf.pre, buf.dst, buf.flowX, buf.flowY, buf.blend, buf.weight, 1, 0.5f),
      0);
  ASSERT_EQ(tasks_->diffSum(buf.weight, buf.sum), 0);
  finish();
  const auto& launches = tasks_->launches();
  ASSERT_EQ(launches.count("_kernel_tnr_warpBlendDiff_u16"), 1u);
  EXPECT_STREQ(launches.at("_kernel_tnr_warpBlendDiff_u16").kernel,
               "_kernel_tnr_warpBlendDiffBuf_u16");
  // 37 pixels per row in items of eight, one item per row.
  EXPECT_EQ(launches.at("_kernel_tnr_warpBlendDiff_u16").global[0], 5);
  EXPECT_EQ(launches.at("_kernel_tnr_warpBlendDiff_u16").global[1], 22);
  EXPECT_STREQ(launches.at("_kernel_tnr_diffSum").kernel, "_kernel_tnr_diffSumBuf_u16");

  // An image among plain buffers, and 16-bit planes for the 8-bit kernels.
  EXPECT_EQ(
      tasks_->warpBlendDiff(img.pre, buf.dst, buf.flowX, buf.flowY, buf.blend, buf.weight, 1, 0.5f),
      6);
  EXPECT_EQ(tasks_->weightBlend(buf.dst, buf.blend, buf.weight, buf.cutOffDst, 0, 20.0f), 6);
  EXPECT_EQ(tasks_->box9x9(buf.thresh, img.threshBox), 6);
}

}  // namespace
}  // namespace gputest
