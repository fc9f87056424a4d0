// The buffer formulation of the kernels against the image formulation on the same driver: the
// same random planes go through every step of a temporal frame (warp, sum, threshold map, both
// final blends) once as images and once as plain buffers, and every plane a step writes must be
// byte for byte the same, as must the destination samples and the sum. Sizes cover odd widths
// and heights, rows that are not a multiple of the eight pixels per work-item, padded frame
// rows, both depths, flows that reach far past the borders, uniform flows (whole rows of
// consecutive reads, which the buffer kernels load as vectors) and the zero thresholds whose
// quotient is not a number.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "gpu_fixture.h"

namespace gputest {
namespace {

struct Case {
  int width, height, stride;
  bool u16;
  double flowRange;          // flow components uniform in +-flowRange (halved-luma pixels)
  double noise;              // current samples: previous values plus noise of this amplitude
  float minCutOff;           // threshold map values (0..255 scale)
  float skipCutOff;          // cut-off blend
  bool uniformFlow = false;  // one vector for every block (a camera pan): whole rows of
                             // consecutive reads of the previous result
};

constexpr Case kCases[] = {
    {96, 64, 96, true, 3.0, 0.05, 0.0f, 20.0f},
    {37, 23, 42, true, 3.0, 0.05, 4.0f, 20.0f},
    {37, 23, 40, false, 3.0, 0.05, 0.0f, 20.0f},
    {2, 2, 2, true, 1.0, 0.2, 0.0f, 0.0f},
    {130, 17, 131, false, 40.0, 0.5, 2.0f, 0.0f},
    {250, 61, 257, true, 40.0, 0.02, 0.0f, 8.0f},
    {17, 9, 17, false, 0.0, 0.1, 0.0f, 20.0f},
    {203, 122, 208, true, 6.0, 0.01, 1.0f, 20.0f},
    {203, 122, 208, true, 6.0, 0.01, 1.0f, 20.0f, true},
    {130, 17, 131, false, 3.0, 0.05, 2.0f, 0.0f, true},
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
    SCOPED_TRACE(::testing::Message()
                 << c.width << "x" << c.height << " stride " << c.stride << (c.u16 ? " u16" : " u8")
                 << " flow +-" << c.flowRange << (c.uniformFlow ? " uniform" : ""));
    // fused: plain buffers through the warp that forms the sum in its own launch; cut: the warp,
    // the sum and the cut-off blend in one launch (its blend output in cutOffBlend, the
    // destination in cutOffDst, the current frame in dst).
    Planes img, buf, fused, cut;
    makePlanes(img, c, false);
    makePlanes(buf, c, true);
    makePlanes(fused, c, true);
    makePlanes(cut, c, true);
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
        for (Planes* q : {&img, &buf, &fused, &cut}) setRawImage(q->pre, x, y, p);
        const double v = std::clamp(p / double(maxLevel) + noise(rng), 0.0, 1.0);
        const auto s = static_cast<uint32_t>(std::lround(v * maxLevel));
        for (DmaBuffer* d : {&img.dst, &buf.dst, &img.cutOffDst, &buf.cutOffDst, &fused.dst,
                             &cut.dst, &cut.cutOffDst}) {
          setSample(*d, x, y, s);
        }
      }
    }
    // The difference plane beyond the frame holds what it holds: the sum covers it all.
    for (int y = 0; y < img.weight.height; ++y) {
      for (int x = 0; x < img.weight.width; ++x) {
        const uint32_t w = level(rng);
        for (Planes* q : {&img, &buf, &fused, &cut}) setRawImage(q->weight, x, y, w);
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
    // A uniform flow off the quarter-pixel grid.
    if (c.uniformFlow) {
      std::fill(fx.v.begin(), fx.v.end(), fx.v[1]);
      std::fill(fy.v.begin(), fy.v.end(), fy.v[1]);
    }
    for (Planes* p : {&img, &buf, &fused, &cut}) {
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
    ASSERT_EQ(tasks_->warpBlendDiff(fused.pre, fused.dst, fused.flowX, fused.flowY, fused.blend,
                                    fused.weight, mode, 0.85f, &fused.sum),
              0);
    ASSERT_EQ(tasks_->warpCutBlend(cut.pre, cut.dst, cut.flowX, cut.flowY, cut.cutOffBlend,
                                   cut.weight, cut.cutOffDst, mode, 0.85f, c.skipCutOff, cut.sum),
              0);
    finish();
    EXPECT_EQ(firstDifference(img.blend, buf.blend), "") << "warpBlendDiff blend";
    EXPECT_EQ(firstDifference(img.weight, buf.weight), "") << "warpBlendDiff difference";
    EXPECT_EQ(sample(img.sum, 0, 0), sample(buf.sum, 0, 0)) << "diffSum";
    EXPECT_EQ(firstDifference(img.blend, fused.blend), "") << "warpBlendDiffSum blend";
    EXPECT_EQ(firstDifference(img.weight, fused.weight), "") << "warpBlendDiffSum difference";
    EXPECT_EQ(sample(img.sum, 0, 0), sample(fused.sum, 0, 0)) << "warpBlendDiffSum sum";
    EXPECT_EQ(firstDifference(img.weight, cut.weight), "") << "warpCutBlend difference";
    EXPECT_EQ(sample(img.sum, 0, 0), sample(cut.sum, 0, 0)) << "warpCutBlend sum";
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
    EXPECT_EQ(firstDifference(img.cutOffDst, cut.cutOffDst), "") << "warpCutBlend destination";
    EXPECT_EQ(firstDifference(img.cutOffBlend, cut.cutOffBlend), "") << "warpCutBlend blend";
    // The current frame is only read.
    EXPECT_EQ(firstDifference(fused.dst, cut.dst), "") << "warpCutBlend source";
  }
}

// The adaptive mode's planes of one formulation: the differences and brightness changes signed
// 16-bit and the frame counts 16-bit whatever the depth.
struct AdaptPlanes {
  DmaImage pre, preCount, flowX, flowY, weight, count, cutOffCount, offset, offsetBox, thresh,
      threshBox, blend, cutOffBlend, plainThresh, keptBox;
  DmaBuffer partials, dst, cutOffDst;
};

TEST_F(Formulations, EveryAdaptiveStepWritesTheSameBytesFromImagesAndFromBuffers) {
  for (size_t n = 0; n < std::size(kCases); ++n) {
    const Case& c = kCases[n];
    // Half the cases with a fitted motion that some vectors agree with, the smooth and the
    // linear weight by turns.
    const bool fit = n % 2 == 0;
    const float weightLow = n % 3 == 0 ? -1.0f : 0.1f;
    SCOPED_TRACE(::testing::Message()
                 << c.width << "x" << c.height << " stride " << c.stride << (c.u16 ? " u16" : " u8")
                 << " flow +-" << c.flowRange << (fit ? " fit" : "") << " low " << weightLow);
    const DmaDataType type = c.u16 ? UNORM16 : UNORM8;
    // Aligned to 4 as the engine aligns them: rows of cells that end in every tail length.
    const int wa = (c.width + 3) / 4 * 4, ha = (c.height + 3) / 4 * 4;
    const int partials = TnrTaskMgr::cellMeanPartials(wa, ha);
    AdaptPlanes img, buf;
    for (AdaptPlanes* p : {&img, &buf}) {
      auto plane = [&](DmaImage& image, int w, int h, DmaDataType t) {
        if (p == &buf) {
          makePlaneBuffer(image, w, h, t);
        } else {
          makeImage(image, w, h, t);
        }
      };
      plane(p->pre, c.width, c.height, type);
      plane(p->blend, c.width, c.height, type);
      plane(p->cutOffBlend, c.width, c.height, type);
      for (DmaImage* count : {&p->preCount, &p->count, &p->cutOffCount}) {
        plane(*count, c.width, c.height, UNORM16);
      }
      plane(p->flowX, wa / 2, ha / 2, F32);
      plane(p->flowY, wa / 2, ha / 2, F32);
      plane(p->weight, wa, ha, SNORM16);
      plane(p->offset, wa / 4, ha / 4, SNORM16);
      plane(p->offsetBox, wa / 4, ha / 4, SNORM16);
      plane(p->thresh, wa / 4, ha / 4, type);
      plane(p->threshBox, wa / 4, ha / 4, type);
      plane(p->plainThresh, wa / 4, ha / 4, type);
      plane(p->keptBox, wa / 4, ha / 4, SNORM16);
      makeBuffer(p->partials, 2 * partials, 1, F32);
      for (DmaBuffer* d : {&p->dst, &p->cutOffDst}) {
        makeBuffer(*d, c.stride, c.height, c.u16 ? U16 : U8);
        d->width = c.width;
      }
    }
    if (HasFatalFailure()) return;
    const int mode = c.u16 ? 1 : 0;
    const uint32_t maxLevel = c.u16 ? 65535 : 255;

    std::mt19937 rng(static_cast<uint32_t>(n) + 23u);
    std::uniform_int_distribution<uint32_t> level(0, maxLevel), countLevel(0, 65535);
    std::uniform_real_distribution<double> flow(-c.flowRange, c.flowRange),
        noise(-c.noise, c.noise);
    constexpr uint32_t kKept = 0x1234;
    for (AdaptPlanes* a : {&img, &buf}) {
      for (int y = 0; y < a->keptBox.height; ++y) {
        for (int x = 0; x < a->keptBox.width; ++x) setRawImage(a->keptBox, x, y, kKept);
      }
    }
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const uint32_t p = level(rng), k = countLevel(rng);
        const double v = std::clamp(p / double(maxLevel) + noise(rng), 0.0, 1.0);
        const auto s = static_cast<uint32_t>(std::lround(v * maxLevel));
        for (AdaptPlanes* a : {&img, &buf}) {
          setRawImage(a->pre, x, y, p);
          setRawImage(a->preCount, x, y, k);
          setSample(a->dst, x, y, s);
          setSample(a->cutOffDst, x, y, s);
        }
      }
    }
    Plane fx(img.flowX.width, img.flowX.height), fy(fx.width, fx.height);
    fillRandomFlow(fx, fy, rng, flow);
    for (AdaptPlanes* a : {&img, &buf}) {
      writeImage(a->flowX, fx);
      writeImage(a->flowY, fy);
    }
    // A slight zoom and shift; the tolerance lets about half the vectors take it.
    const float motion[6] = {0.1f, 0.002f, -0.001f, -0.2f, 0.001f, 0.003f};
    const float tolerance = static_cast<float>(std::max(c.flowRange, 0.5));

    for (AdaptPlanes* a : {&img, &buf}) {
      ASSERT_EQ(tasks_->warpDiffAdapt(a->pre, a->preCount, a->dst, a->flowX, a->flowY, a->weight,
                                      a->count, mode, fit ? motion : nullptr, tolerance),
                0);
      ASSERT_EQ(tasks_->cellMean(a->weight, a->offset, a->partials), 0);
      ASSERT_EQ(tasks_->boxSelectAdapt(a->weight, a->offset, a->offsetBox, a->thresh, true, 6.0f,
                                       c.minCutOff, 18.0f),
                0);
      ASSERT_EQ(tasks_->boxAdapt(a->thresh, a->threshBox), 0);
      // Without the brightness correction: no change, and the box means are left as they are.
      ASSERT_EQ(tasks_->boxSelectAdapt(a->weight, a->offset, a->keptBox, a->plainThresh, false,
                                       6.0f, c.minCutOff, 18.0f),
                0);
    }
    finish();
    EXPECT_EQ(firstDifference(img.weight, buf.weight), "") << "warpDiffAdapt difference";
    EXPECT_EQ(firstDifference(img.count, buf.count), "") << "warpDiffAdapt frame count";
    EXPECT_EQ(rowsOf(img.partials), rowsOf(buf.partials)) << "cellMean statistics";
    EXPECT_EQ(firstDifference(img.offset, buf.offset), "") << "cellMean";
    EXPECT_EQ(firstDifference(img.offsetBox, buf.offsetBox), "") << "box of the change";
    EXPECT_EQ(firstDifference(img.thresh, buf.thresh), "") << "boxSelectAdapt";
    EXPECT_EQ(firstDifference(img.threshBox, buf.threshBox), "") << "boxAdapt of the map";
    EXPECT_EQ(firstDifference(img.plainThresh, buf.plainThresh), "")
        << "boxSelectAdapt without the brightness correction";
    for (const AdaptPlanes* a : {&img, &buf}) {
      for (int y = 0; y < a->keptBox.height; ++y) {
        for (int x = 0; x < a->keptBox.width; ++x) {
          ASSERT_EQ(rawImage(a->keptBox, x, y), kKept) << "box mean written at " << x << "," << y;
        }
      }
    }
    // The partial sums add up to the statistics of every difference (8-bit scale); the map
    // without the correction is the one of the uncorrected differences.
    double sum = 0.0, squares = 0.0, partialSum = 0.0, partialSquares = 0.0;
    for (int y = 0; y < ha; ++y) {
      for (int x = 0; x < wa; ++x) {
        const auto stored = static_cast<int16_t>(rawImage(buf.weight, x, y));
        const double d = 255.0 * std::max(stored / 32767.0, -1.0);
        sum += d;
        squares += d * d;
      }
    }
    const auto* p = static_cast<const float*>(buf.partials.hostPtr);
    for (int i = 0; i < partials; ++i) {
      partialSum += p[2 * i];
      partialSquares += p[2 * i + 1];
    }
    EXPECT_NEAR(partialSum, sum, 1e-4 * std::max(squares, 1.0));
    EXPECT_NEAR(partialSquares, squares, 1e-5 * std::max(squares, 1.0));
    for (int y = 0; y < ha / 4; ++y) {
      for (int x = 0; x < wa / 4; ++x) {
        double m = 0.0;
        for (int k = 0; k < 4; ++k) {
          const auto stored =
              static_cast<int16_t>(rawImage(buf.weight, 4 * x + 1 + (k & 1), 4 * y + 1 + (k >> 1)));
          m += std::fabs(std::max(stored / 32767.0, -1.0)) / 4.0;
        }
        if (std::fabs(m - 6.0 / 255.0) < 1e-6) continue;  // too close to call in floats
        const double t = m < 6.0 / 255.0 ? 18.0 : c.minCutOff;
        const double got = rawImage(buf.plainThresh, x, y) * 255.0 / maxLevel;
        ASSERT_NEAR(got, t, 255.0 / maxLevel) << "threshold of cell " << x << "," << y;
      }
    }

    // Both blends from the same warped counts (they update them in place).
    for (AdaptPlanes* a : {&img, &buf}) {
      std::memcpy(a->cutOffCount.hostPtr, a->count.hostPtr, static_cast<size_t>(a->count.size));
      DmaBuffer cur;
      makeBuffer(cur, c.stride, c.height, c.u16 ? U16 : U8);
      cur.width = c.width;
      std::memcpy(cur.hostPtr, a->dst.hostPtr, static_cast<size_t>(a->dst.size));
      ASSERT_EQ(tasks_->blendAdapt(cur, a->weight, a->threshBox, a->offsetBox, a->count, a->dst,
                                   a->blend, mode, false, c.skipCutOff, 8.0f, weightLow),
                0);
      ASSERT_EQ(tasks_->blendAdapt(cur, a->weight, a->threshBox, a->offsetBox, a->cutOffCount,
                                   a->cutOffDst, a->cutOffBlend, mode, true, c.skipCutOff, 8.0f,
                                   weightLow),
                0);
      finish();
    }
    EXPECT_EQ(firstDifference(img.dst, buf.dst), "") << "blendAdapt map destination";
    EXPECT_EQ(firstDifference(img.blend, buf.blend), "") << "blendAdapt map result";
    EXPECT_EQ(firstDifference(img.count, buf.count), "") << "blendAdapt map frame count";
    EXPECT_EQ(firstDifference(img.cutOffDst, buf.cutOffDst), "")
        << "blendAdapt cut-off destination";
    EXPECT_EQ(firstDifference(img.cutOffBlend, buf.cutOffBlend), "") << "blendAdapt cut-off result";
    EXPECT_EQ(firstDifference(img.cutOffCount, buf.cutOffCount), "")
        << "blendAdapt cut-off frame count";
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
  // The step's one record: the kernel that ran and its global size.
  const auto expectLaunch = [&launches](const char* step, const char* kernel, int32_t globalX,
                                        int32_t globalY) {
    ASSERT_EQ(launches.count(step), 1u) << step;
    const TnrTaskMgr::LaunchRecord& record = launches.at(step);
    EXPECT_STREQ(record.kernel, kernel);
    EXPECT_EQ(record.global[0], globalX);
    EXPECT_EQ(record.global[1], globalY);
  };
  // 37 pixels per row in items of eight, one item per row.
  ASSERT_NO_FATAL_FAILURE(
      expectLaunch("_kernel_tnr_warpBlendDiff_u16", "_kernel_tnr_warpBlendDiffBuf_u16", 5, 22));
  EXPECT_STREQ(launches.at("_kernel_tnr_diffSum").kernel, "_kernel_tnr_diffSumBuf_u16");
  // With the sum: one launch over the whole 48 x 32 difference plane, recorded as the warp.
  tasks_->setLaunchRecording(false);
  tasks_->setLaunchRecording(true);
  ASSERT_EQ(tasks_->warpBlendDiff(buf.pre, buf.dst, buf.flowX, buf.flowY, buf.blend, buf.weight, 1,
                                  0.5f, &buf.sum),
            0);
  finish();
  ASSERT_NO_FATAL_FAILURE(
      expectLaunch("_kernel_tnr_warpBlendDiff_u16", "_kernel_tnr_warpBlendDiffSumBuf_u16", 6, 32));
  EXPECT_EQ(launches.count("_kernel_tnr_diffSum"), 0u);
  // The cut-off branch in one launch: the warp's sizes, a record of its own; images refused.
  ASSERT_EQ(tasks_->warpCutBlend(buf.pre, buf.dst, buf.flowX, buf.flowY, buf.blend, buf.weight,
                                 buf.cutOffDst, 1, 0.5f, 20.0f, buf.sum),
            0);
  finish();
  ASSERT_NO_FATAL_FAILURE(
      expectLaunch("_kernel_tnr_warpCutBlendBuf_u16", "_kernel_tnr_warpCutBlendBuf_u16", 6, 32));
  EXPECT_EQ(tasks_->warpCutBlend(img.pre, img.dst, img.flowX, img.flowY, img.blend, img.weight,
                                 img.cutOffDst, 1, 0.5f, 20.0f, img.sum),
            6);

  // An image among plain buffers, and 16-bit planes for the 8-bit kernels.
  EXPECT_EQ(
      tasks_->warpBlendDiff(img.pre, buf.dst, buf.flowX, buf.flowY, buf.blend, buf.weight, 1, 0.5f),
      6);
  EXPECT_EQ(tasks_->weightBlend(buf.dst, buf.blend, buf.weight, buf.cutOffDst, 0, 20.0f), 6);
  EXPECT_EQ(tasks_->box9x9(buf.thresh, img.threshBox), 6);
  // The adaptive difference is signed 16-bit: a plane of the mode's 8-bit storage is refused.
  DmaImage offset, offsetBox, weight16;
  makePlaneBuffer(offset, buf.thresh.width, buf.thresh.height, SNORM16);
  makePlaneBuffer(offsetBox, buf.thresh.width, buf.thresh.height, SNORM16);
  makePlaneBuffer(weight16, buf.weight.width, buf.weight.height, SNORM16);
  DmaBuffer partials;
  makeBuffer(partials, 2 * TnrTaskMgr::cellMeanPartials(weight16.width, weight16.height), 1, F32);
  EXPECT_EQ(tasks_->cellMean(weight16, offset, partials), 0);
  EXPECT_EQ(
      tasks_->boxSelectAdapt(weight16, offset, offsetBox, buf.thresh, true, 6.0f, 0.0f, 18.0f), 0);
  finish();
  EXPECT_STREQ(launches.at("_kernel_tnr_cellMean").kernel, "_kernel_tnr_cellMeanBuf");
  EXPECT_STREQ(launches.at("_kernel_tnr_boxSelectAdapt").kernel,
               "_kernel_tnr_boxSelectAdaptBuf_u16");
  // Eight cells per item: 12 cells of a 48-pixel row in two items.
  EXPECT_EQ(launches.at("_kernel_tnr_cellMean").global[0], 2);
  // The differences and brightness changes are signed 16-bit: 8-bit planes are refused.
  DmaImage plane8;
  makePlaneBuffer(plane8, buf.weight.width, buf.weight.height, UNORM8);
  EXPECT_EQ(tasks_->cellMean(plane8, offset, partials), 6);
  EXPECT_EQ(
      tasks_->boxSelectAdapt(weight16, plane8, offsetBox, buf.thresh, true, 6.0f, 0.0f, 18.0f), 6);
}

}  // namespace
}  // namespace gputest

namespace gputest {
namespace {

// The specified mode's final step in one launch on plain buffers against the image sequence it
// replaces (resizeSelect, box9x9 and threshBlend, or weightBlend), on random planes whose map
// cells lie on both sides of the pixel threshold: sizes of one and of several tiles in each
// direction, odd widths, frame rows wider than the frame, both depths; and the branch it takes
// for sums just below and at the least sum the host's comparison sends to the cut-off blend.
struct FinalCase {
  int width, height, stride;
  bool u16;
  float globalThresh;  // mean difference above which the host takes the cut-off blend
};

constexpr FinalCase kFinalCases[] = {
    {203, 122, 208, true, 9.5f},   {161, 97, 161, false, 0.37f},   {9, 5, 11, true, 3.0f},
    {531, 77, 540, false, 12.0f},  {600, 133, 601, true, 1.0e-3f}, {2, 2, 2, false, 250.0f},
    {1030, 70, 1030, true, 7.25f},
};

TEST_F(Formulations, FinalStepInOneLaunchGivesTheImageSequenceOnEitherSideOfTheThreshold) {
  const float pixelThresh = 12.0f, minCutOff = 3.0f, maxCutOff = 24.0f, skipCutOff = 20.0f;
  for (size_t n = 0; n < std::size(kFinalCases); ++n) {
    const FinalCase& c = kFinalCases[n];
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " stride " << c.stride
                                      << (c.u16 ? " u16" : " u8"));
    const DmaDataType type = c.u16 ? UNORM16 : UNORM8;
    const int mode = c.u16 ? 1 : 0;
    const uint32_t maxLevel = c.u16 ? 65535 : 255;
    // Aligned to 4 as the engine aligns them: the map is a quarter of the difference plane.
    const int wa = (c.width + 3) / 4 * 4, ha = (c.height + 3) / 4 * 4;
    // Image sequence: map and cut-off results; one launch: below and at the least cut-off sum.
    struct Set {
      DmaImage blend, weight, thresh, threshBox;
      DmaBuffer cur, dst;
    } img[2], buf[2];
    for (int k = 0; k < 2; ++k) {
      for (Set* s : {&img[k], &buf[k]}) {
        auto plane = [&](DmaImage& image, int w, int h) {
          if (s == &buf[k]) {
            makePlaneBuffer(image, w, h, type);
          } else {
            makeImage(image, w, h, type);
          }
        };
        plane(s->blend, c.width, c.height);
        plane(s->weight, wa, ha);
        plane(s->thresh, wa / 4, ha / 4);
        plane(s->threshBox, wa / 4, ha / 4);
        for (DmaBuffer* d : {&s->cur, &s->dst}) {
          makeBuffer(*d, c.stride, c.height, c.u16 ? U16 : U8);
          d->width = c.width;
        }
      }
    }
    DmaBuffer sum;
    makeBuffer(sum, 2, 1, U32);
    if (HasFatalFailure()) return;

    std::mt19937 rng(static_cast<uint32_t>(n) + 31u);
    std::uniform_int_distribution<uint32_t> level(0, maxLevel);
    std::bernoulli_distribution still(0.5);
    // Differences in patches of 5 x 3 pixels, below the pixel threshold or above it.
    const double t = pixelThresh / 255.0;
    std::vector<uint32_t> weight(static_cast<size_t>(wa) * ha);
    std::vector<char> patch(static_cast<size_t>((wa + 4) / 5) * ((ha + 2) / 3));
    for (char& p : patch) p = still(rng) ? 1 : 0;
    for (int y = 0; y < ha; ++y) {
      for (int x = 0; x < wa; ++x) {
        const bool low = patch[static_cast<size_t>(y / 3) * ((wa + 4) / 5) + x / 5] != 0;
        std::uniform_real_distribution<double> d(low ? 0.0 : 1.2 * t, low ? 0.9 * t : 4.0 * t);
        weight[static_cast<size_t>(y) * wa + x] =
            static_cast<uint32_t>(std::lround(d(rng) * maxLevel));
      }
    }
    for (Set* s : {&img[0], &img[1], &buf[0], &buf[1]}) {
      for (int y = 0; y < ha; ++y) {
        for (int x = 0; x < wa; ++x) setRawImage(s->weight, x, y, weight[size_t(y) * wa + x]);
      }
    }
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const uint32_t b = level(rng), v = level(rng);
        for (Set* s : {&img[0], &img[1], &buf[0], &buf[1]}) {
          setRawImage(s->blend, x, y, b);
          setSample(s->cur, x, y, v);
          setSample(s->dst, x, y, v);
        }
      }
    }

    ASSERT_EQ(tasks_->resizeThresh(img[0].weight, img[0].thresh, pixelThresh, minCutOff, maxCutOff),
              0);
    ASSERT_EQ(tasks_->box9x9(img[0].thresh, img[0].threshBox), 0);
    ASSERT_EQ(tasks_->threshBlend(img[0].cur, img[0].blend, img[0].weight, img[0].threshBox,
                                  img[0].dst, mode),
              0);
    ASSERT_EQ(
        tasks_->weightBlend(img[1].cur, img[1].blend, img[1].weight, img[1].dst, mode, skipCutOff),
        0);
    finish();

    const int32_t pixels = c.width * c.height;
    TnrTaskMgr::FinalBlend settings{pixelThresh, minCutOff, maxCutOff, skipCutOff, 0, false};
    settings.cutReachable = TnrTaskMgr::cutOffFrom(pixels, c.globalThresh, settings.cutFrom);
    ASSERT_TRUE(settings.cutReachable);
    ASSERT_GT(settings.cutFrom, 0u);
    // The host's comparison turns exactly there.
    EXPECT_FALSE(TnrTaskMgr::cutOff(settings.cutFrom - 1, pixels, c.globalThresh));
    EXPECT_TRUE(TnrTaskMgr::cutOff(settings.cutFrom, pixels, c.globalThresh));
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(k == 0 ? "sum below the least cut-off sum" : "least cut-off sum");
      auto* words = static_cast<uint32_t*>(sum.hostPtr);
      words[0] = settings.cutFrom - (k == 0 ? 1u : 0u);
      words[1] = 0;
      Set& b = buf[k];
      ASSERT_EQ(tasks_->finalBlend(b.cur, b.blend, b.weight, b.thresh, b.threshBox, b.dst, mode,
                                   sum, settings),
                0);
      finish();
      EXPECT_EQ(words[1], k == 0 ? 1u : 2u) << "the branch the launch took";
      EXPECT_EQ(firstDifference(img[k].dst, b.dst), "") << "destination";
      EXPECT_EQ(firstDifference(img[k].blend, b.blend), "") << "blend";
      if (k == 0) {
        EXPECT_EQ(firstDifference(img[0].thresh, b.thresh), "") << "threshold map";
        EXPECT_EQ(firstDifference(img[0].threshBox, b.threshBox), "") << "box-filtered map";
        // Cells on both sides of the pixel threshold: a map of more than a few cells is not one
        // value.
        const std::string cells = rowsOf(b.thresh);
        if (b.thresh.width * b.thresh.height >= 16) {
          EXPECT_NE(cells.find_first_not_of(cells[0]), std::string::npos);
        }
      }
    }
  }
}

TEST_F(Formulations, FinalStepTakesTheBranchTheHostsComparisonGives) {
  // No sum reaches a threshold of NaN or one beyond every mean; every sum exceeds a negative one.
  uint32_t from = 7;
  EXPECT_FALSE(TnrTaskMgr::cutOffFrom(1920 * 1080, std::nanf(""), from));
  EXPECT_FALSE(TnrTaskMgr::cutOffFrom(1920 * 1080, 1.0e9f, from));
  ASSERT_TRUE(TnrTaskMgr::cutOffFrom(1920 * 1080, -1.0f, from));
  EXPECT_EQ(from, 0u);
  // At 1080p the float quotient rounds: the host's comparison, not the exact one, sets the edge.
  for (float g : {10.0f, 0.5f, 3.1f, 200.0f}) {
    SCOPED_TRACE(g);
    ASSERT_TRUE(TnrTaskMgr::cutOffFrom(1920 * 1080, g, from));
    EXPECT_FALSE(TnrTaskMgr::meanDifference(from - 1, 1920 * 1080) > g);
    EXPECT_TRUE(TnrTaskMgr::meanDifference(from, 1920 * 1080) > g);
  }
  // The launch with an unreachable cut-off takes the threshold map even for the largest sum.
  Planes p;
  const Case c{37, 23, 40, false, 0.0, 0.0, 0.0f, 20.0f};
  makePlanes(p, c, true);
  DmaBuffer sum;
  makeBuffer(sum, 2, 1, U32);
  DmaBuffer cur;
  makeBuffer(cur, c.stride, c.height, U8);
  cur.width = c.width;
  if (HasFatalFailure()) return;
  auto* words = static_cast<uint32_t*>(sum.hostPtr);
  words[0] = UINT32_MAX;
  words[1] = 0;
  const TnrTaskMgr::FinalBlend never{12.0f, 3.0f, 24.0f, 20.0f, 0, false};
  ASSERT_EQ(tasks_->finalBlend(cur, p.blend, p.weight, p.thresh, p.threshBox, p.dst, 0, sum, never),
            0);
  finish();
  EXPECT_EQ(words[1], 1u);
  // Image planes and a one-word sum are refused.
  Planes img;
  makePlanes(img, c, false);
  DmaBuffer one;
  makeBuffer(one, 1, 1, U32);
  if (HasFatalFailure()) return;
  EXPECT_EQ(tasks_->finalBlend(cur, img.blend, img.weight, img.thresh, img.threshBox, img.dst, 0,
                               sum, never),
            6);
  EXPECT_EQ(tasks_->finalBlend(cur, p.blend, p.weight, p.thresh, p.threshBox, p.dst, 0, one, never),
            6);
}

}  // namespace
}  // namespace gputest
