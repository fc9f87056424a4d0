// The adaptive mode's two fused buffer launches (warp with the cell means and the cut decision;
// threshold map with the final blend) against the image kernels run one by one with the host's
// decision between them, on the same random planes: every plane either writes must be byte for
// byte the same, and the device's decision the host's. Sizes cover odd widths and heights, maps
// of one cell up to several work-group tiles each way, frame rows wider than the frame, both
// depths, both decisions (including thresholds equal to the spread and one float below it) and
// the brightness correction on and off.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "gpu_fixture.h"

namespace gputest {
namespace {

// The stride counts elements, not bytes, and must be at least the width; cur and dst are the
// planes made with it.
struct Case {
  int width, height, stride;
  bool u16;
  double flowRange;  // flow components uniform in +-flowRange (halved-luma pixels)
};

// An entry's index also picks the motion fit (even), the low weight (multiples of 3) and the
// random seed, and it shifts the brightness pattern. Inserting or moving an entry therefore
// changes what the later ones exercise, while appending leaves them alone.
constexpr Case kCases[] = {
    {96, 64, 100, true, 3.0},
    {37, 23, 42, true, 3.0},
    {37, 23, 40, false, 3.0},
    {2, 2, 2, true, 1.0},
    {7, 5, 9, false, 1.0},
    {250, 61, 257, true, 40.0},
    {203, 122, 208, true, 6.0},
    {530, 141, 533, false, 4.0},
    {601, 97, 601, true, 2.0},
    // Rows wider than one tile of the map and blend (4096 pixels): tiles side by side.
    {4133, 29, 4140, false, 2.0},
    {4099, 50, 4102, true, 3.0},
};

// Where the global threshold lies against the frame's spread of the differences.
enum class Threshold { Half, Double, Equal, JustBelow };

// One complete set of inputs and outputs. The comparison test makes two of equal sizes, one with
// images and one with plain buffers behind the DmaImage members; stats, cur and dst are buffers in
// both.
struct Planes {
  DmaImage pre, preCount, flowX, flowY, weight, count, offset, offsetBox, thresh, threshBox, blend;
  DmaBuffer stats, cur, dst;
};

class FusedAdapt : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before the context is used.
    if (IsSkipped() || HasFatalFailure()) return;
    if (context().deviceInfo.gpuType != GpuType::Other) {
      GTEST_SKIP() << "plain-buffer planes are made on the generic family only";
    }
    tasks_ = std::make_unique<TnrTaskMgr>(gpuShared());
    if (!tasks_->fusedAdaptive()) GTEST_SKIP() << "the driver did not build the fused kernels";
  }
  std::unique_ptr<TnrTaskMgr> tasks_;
};

// Copies only the visible elements of each row, leaving out the pitch padding, so planes with
// different row pitches can be compared byte by byte.
std::string rowsOf(const DmaObject& o) {
  std::string bytes;
  const size_t row = static_cast<size_t>(o.width) * o.elementSize;
  for (int y = 0; y < o.height; ++y) {
    bytes.append(static_cast<const char*>(o.hostPtr) + static_cast<size_t>(y) * o.rowPitch, row);
  }
  return bytes;
}

// The first differing element of two planes of one layout, or "".
std::string firstDifference(const DmaObject& a, const DmaObject& b) {
  const std::string x = rowsOf(a), y = rowsOf(b);
  if (x.size() != y.size()) return "sizes differ";
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i] != y[i]) {
      // Converts a byte index to an element position: with 2-byte elements and a width of 37, byte
      // 151 lies in element 75, reported as (1, 2).
      const size_t e = i / a.elementSize;
      return "element (" + std::to_string(e % a.width) + ", " + std::to_string(e / a.width) + ")";
    }
  }
  return "";
}

// The engine's spread of the differences from cellMean's partials (TnrEngine::differenceSpread).
float hostSpread(const DmaBuffer& partials, int count, int width, int height) {
  // The partials are pairs, a sum followed by a sum of squares. They are added in double, and the
  // result is the standard deviation: values 1, 1, 3, 3 give sum 8 and squares 20, so mean 2,
  // variance 20 / 4 - 4 = 1 and spread 1.
  const auto* p = static_cast<const float*>(partials.hostPtr);
  double sum = 0.0, squares = 0.0;
  for (int g = 0; g < count; ++g) {
    sum += p[2 * g];
    squares += p[2 * g + 1];
  }
  // An odd last column or row is not counted: 37x23 gives 36 * 22 = 792. The same even size is
  // handed to warpCellAdapt below, and both must agree for the decisions to match.
  const double n = static_cast<double>(width & ~1) * static_cast<double>(height & ~1);
  const double mean = n > 0 ? sum / n : 0.0;
  // Rounding can leave the variance of a nearly constant plane slightly below zero, and the clamp
  // keeps sqrt from returning NaN.
  return static_cast<float>(n > 0 ? std::sqrt(std::max(squares / n - mean * mean, 0.0)) : 0.0);
}

TEST_F(FusedAdapt, TwoLaunchesWriteWhatTheStepsWriteAndTakeTheHostsDecision) {
  const Threshold thresholds[] = {Threshold::Half, Threshold::Double, Threshold::Equal,
                                  Threshold::JustBelow};
  for (size_t n = 0; n < std::size(kCases); ++n) {
    for (const Threshold where : thresholds) {
      const Case& c = kCases[n];
      // With four thresholds and a period of three, every case runs with the correction both on
      // and off. Case 0 has it off for Half and JustBelow and on for the other two.
      const bool fit = n % 2 == 0, brightness = (n + static_cast<size_t>(where)) % 3 != 0;
      const float weightLow = n % 3 == 0 ? -1.0f : 0.1f;
      SCOPED_TRACE(::testing::Message()
                   << c.width << "x" << c.height << " stride " << c.stride
                   << (c.u16 ? " u16" : " u8") << (fit ? " fit" : "")
                   << (brightness ? " corrected" : "") << " threshold " << static_cast<int>(where));
      const DmaDataType type = c.u16 ? UNORM16 : UNORM8;
      // The difference plane is rounded up to whole 4x4 cells: 37x23 becomes 40x24, with flow
      // planes of 20x12 and maps of 10x6.
      const int wa = (c.width + 3) / 4 * 4, ha = (c.height + 3) / 4 * 4;
      const int partials = TnrTaskMgr::cellMeanPartials(wa, ha);
      Planes img, buf;
      for (Planes* p : {&img, &buf}) {
        auto plane = [&](DmaImage& image, int w, int h, DmaDataType t) {
          if (p == &buf) {
            makePlaneBuffer(image, w, h, t);
          } else {
            makeImage(image, w, h, t);
          }
        };
        plane(p->pre, c.width, c.height, type);
        plane(p->blend, c.width, c.height, type);
        plane(p->preCount, c.width, c.height, UNORM16);
        plane(p->count, c.width, c.height, UNORM16);
        plane(p->flowX, wa / 2, ha / 2, F32);
        plane(p->flowY, wa / 2, ha / 2, F32);
        plane(p->weight, wa, ha, SNORM16);
        plane(p->offset, wa / 4, ha / 4, SNORM16);
        plane(p->offsetBox, wa / 4, ha / 4, SNORM16);
        plane(p->thresh, wa / 4, ha / 4, type);
        plane(p->threshBox, wa / 4, ha / 4, type);
        makeBuffer(p->stats, TnrTaskMgr::adaptStatsFloats(wa, ha), 1, F32);
        // Zeroed so that a decision read back later must come from the launch; both valid answers,
        // 1 and 2, are nonzero.
        std::memset(p->stats.hostPtr, 0, static_cast<size_t>(p->stats.size));
        for (DmaBuffer* d : {&p->cur, &p->dst}) {
          makeBuffer(*d, c.stride, c.height, c.u16 ? U16 : U8);
          // The buffer is allocated at the full stride and then narrowed, so the comparison covers
          // the frame's own pixels and not the padding.
          d->width = c.width;
        }
      }
      if (HasFatalFailure()) return;
      const int mode = c.u16 ? 1 : 0;
      const uint32_t maxLevel = c.u16 ? 65535 : 255;
      // The threshold index is below 7, so each pair of case and threshold gets its own seed, and
      // a failure repeats with the same data.
      std::mt19937 rng(static_cast<uint32_t>(n) * 7u + static_cast<uint32_t>(where));
      std::uniform_int_distribution<uint32_t> level(0, maxLevel), countLevel(0, 65535);
      std::uniform_real_distribution<double> flow(-c.flowRange, c.flowRange), noise(-0.05, 0.05);
      // The map planes start with a pattern that a cut-off frame leaves in place.
      for (Planes* a : {&img, &buf}) {
        for (int y = 0; y < ha / 4; ++y) {
          for (int x = 0; x < wa / 4; ++x) {
            setRawImage(a->offsetBox, x, y, 0x0123u + static_cast<uint32_t>(x));
            setRawImage(a->thresh, x, y, static_cast<uint32_t>(y) % maxLevel);
            setRawImage(a->threshBox, x, y, static_cast<uint32_t>(x + y) % maxLevel);
          }
        }
      }
      for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
          // A brightness lift over the right half, so that the change's box means vary.
          const uint32_t p = level(rng), k = countLevel(rng);
          const double lift = x > c.width / 2 ? 0.03 : 0.0;
          const double v = std::clamp(p / double(maxLevel) + noise(rng) + lift, 0.0, 1.0);
          // For 8 bits, p = 128 with noise 0.02 and the lift 0.03 gives 0.552, stored as 141.
          const auto s = static_cast<uint32_t>(std::lround(v * maxLevel));
          for (Planes* a : {&img, &buf}) {
            setRawImage(a->pre, x, y, p);
            setRawImage(a->preCount, x, y, k);
            setSample(a->cur, x, y, s);
            // The destination starts as a copy of the current frame in both sets, so pixels a
            // blend leaves alone still compare equal.
            setSample(a->dst, x, y, s);
          }
        }
      }
      Plane fx(img.flowX.width, img.flowX.height), fy(fx.width, fx.height);
      fillRandomFlow(fx, fy, rng, flow);
      for (Planes* a : {&img, &buf}) {
        writeImage(a->flowX, fx);
        writeImage(a->flowY, fy);
      }
      const float motion[6] = {0.1f, 0.002f, -0.001f, -0.2f, 0.001f, 0.003f};
      const float tolerance = static_cast<float>(std::max(c.flowRange, 0.5));
      const float* m = fit ? motion : nullptr;

      // The steps one by one, the decision on the host.
      ASSERT_EQ(tasks_->warpDiffAdapt(img.pre, img.preCount, img.cur, img.flowX, img.flowY,
                                      img.weight, img.count, mode, m, tolerance),
                0);
      ASSERT_EQ(tasks_->cellMean(img.weight, img.offset, img.stats), 0);
      // The partials are read on the host next, so the queued kernels must have completed.
      finish();
      const float spread = hostSpread(img.stats, partials, c.width, c.height);
      const float global = where == Threshold::Half     ? 0.5f * spread
                           : where == Threshold::Double ? 2.0f * spread
                           : where == Threshold::Equal  ? spread
                                                        : std::nextafter(spread, 0.0f);
      // The comparison is strict: a threshold equal to the spread keeps the maps, while the next
      // float below a positive spread cuts off. Those two cases catch a device result that is off
      // by a single rounding step.
      const bool cutOff = spread > global;
      if (!cutOff) {
        ASSERT_EQ(tasks_->boxSelectAdapt(img.weight, img.offset, img.offsetBox, img.thresh,
                                         brightness, 6.0f, 2.0f, 18.0f),
                  0);
        ASSERT_EQ(tasks_->boxAdapt(img.thresh, img.threshBox), 0);
      }
      // After a cut-off the map steps were skipped, so threshBox and offsetBox still hold the
      // starting pattern here.
      ASSERT_EQ(tasks_->blendAdapt(img.cur, img.weight, img.threshBox, img.offsetBox, img.count,
                                   img.dst, img.blend, mode, cutOff, 20.0f, 8.0f, weightLow),
                0);
      // The same in the two launches.
      ASSERT_EQ(tasks_->warpCellAdapt(buf.pre, buf.preCount, buf.cur, buf.flowX, buf.flowY,
                                      buf.weight, buf.count, buf.offset, buf.stats, mode, m,
                                      tolerance, global, c.width & ~1, c.height & ~1),
                0);
      // No decision is passed in: this launch takes it from the stats that warpCellAdapt filled,
      // so the two must run in this order on the same buffer.
      ASSERT_EQ(tasks_->mapBlendAdapt(buf.cur, buf.weight, buf.offset, buf.offsetBox, buf.thresh,
                                      buf.threshBox, buf.count, buf.dst, buf.blend, buf.stats, mode,
                                      brightness, 6.0f, 2.0f, 18.0f, 20.0f, 8.0f, weightLow),
                0);
      finish();
      EXPECT_EQ(TnrTaskMgr::adaptBranch(buf.stats, wa, ha), cutOff ? 2 : 1)
          << "spread " << spread << " threshold " << global;
      // Only the leading pairs are compared, because the fused path also keeps its decision in
      // this buffer and the separate steps do not.
      EXPECT_EQ(std::memcmp(img.stats.hostPtr, buf.stats.hostPtr, sizeof(float) * 2 * partials), 0)
          << "cellMean statistics";
      // The checks follow the order in which the planes are produced, so the first label that
      // fails points to the earliest stage that differs.
      EXPECT_EQ(firstDifference(img.weight, buf.weight), "") << "difference";
      EXPECT_EQ(firstDifference(img.offset, buf.offset), "") << "cell means";
      EXPECT_EQ(firstDifference(img.offsetBox, buf.offsetBox), "") << "box of the change";
      EXPECT_EQ(firstDifference(img.thresh, buf.thresh), "") << "threshold map";
      EXPECT_EQ(firstDifference(img.threshBox, buf.threshBox), "") << "box of the map";
      EXPECT_EQ(firstDifference(img.count, buf.count), "") << "frame count";
      EXPECT_EQ(firstDifference(img.dst, buf.dst), "") << "destination";
      EXPECT_EQ(firstDifference(img.blend, buf.blend), "") << "blend result";
    }
  }
}

// Each call below breaks one condition and keeps the other arguments well formed, so the return
// value 6 can be tied to that condition.
TEST_F(FusedAdapt, RefusesImagePlanesAndMapsOfAnotherSize) {
  DmaImage pre, preCount, flowX, flowY, weight, count, offset, offsetBox, thresh, threshBox, blend;
  DmaImage wideMap;
  DmaBuffer stats, cur, dst;
  makeImage(pre, 32, 16, UNORM8);
  for (DmaImage* p : {&preCount, &count}) makePlaneBuffer(*p, 32, 16, UNORM16);
  makePlaneBuffer(blend, 32, 16, UNORM8);
  makePlaneBuffer(flowX, 16, 8, F32);
  makePlaneBuffer(flowY, 16, 8, F32);
  makePlaneBuffer(weight, 32, 16, SNORM16);
  for (DmaImage* p : {&offset, &offsetBox}) makePlaneBuffer(*p, 8, 4, SNORM16);
  for (DmaImage* p : {&thresh, &threshBox}) makePlaneBuffer(*p, 8, 4, UNORM8);
  // The difference plane is 32 wide, which calls for a map of 8; this one is a single column too
  // wide.
  makePlaneBuffer(wideMap, 9, 4, UNORM8);
  makeBuffer(stats, TnrTaskMgr::adaptStatsFloats(32, 16), 1, F32);
  makeBuffer(cur, 32, 16, U8);
  makeBuffer(dst, 32, 16, U8);
  if (HasFatalFailure()) return;
  EXPECT_EQ(tasks_->warpCellAdapt(pre, preCount, cur, flowX, flowY, weight, count, offset, stats, 0,
                                  nullptr, 1.0f, 1.0f, 32, 16),
            6)
      << "an image among the planes";
  EXPECT_EQ(tasks_->mapBlendAdapt(cur, weight, offset, offsetBox, wideMap, threshBox, count, dst,
                                  blend, stats, 0, true, 6.0f, 2.0f, 18.0f, 20.0f, 8.0f, -1.0f),
            6)
      << "a map wider than a quarter of the difference plane";
  // Two floats hold one pair of sums and nothing more.
  DmaBuffer small;
  makeBuffer(small, 2, 1, F32);
  EXPECT_EQ(tasks_->mapBlendAdapt(cur, weight, offset, offsetBox, thresh, threshBox, count, dst,
                                  blend, small, 0, true, 6.0f, 2.0f, 18.0f, 20.0f, 8.0f, -1.0f),
            6)
      << "statistics without room for the decision";
}

}  // namespace
}  // namespace gputest
