// Threshold-map kernels: quarter-size selection and the 9 x 9 box mean with mirrored borders.
// Maps are 16-bit normalised as in the engine; filtered reads are compared with 2/65535
// tolerance (see warp_diff_test.cpp), selections and constant fields exactly.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "gpu_fixture.h"

namespace gputest {
namespace {

// Two steps of a 16-bit normalised sample, for results that pass through filtered reads.
constexpr double kTol16 = 2.0 / 65535.0;

class ThreshMap : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // The base SetUp may have skipped or failed the test and still returns here, so the manager is
    // built only after this check.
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
      // Offsets -4 to 4 on both axes give the 81 samples of the divisor. Reflected samples count
      // as often as they are hit, so the divisor is the same at the borders.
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
  // Levels are whole multiples of 1/255, which 16-bit storage holds exactly as level * 257, so
  // storing them adds no rounding error to the means.
  for (double& v : diff.v) v = level(rng) / 255.0;
  writeImage(weight, diff);
  const float pixelThresh = 20.6f, minCut = 6.0f, maxCut = 300.0f;  // 300 stores as 1.0
  ASSERT_EQ(tasks_->resizeThresh(weight, thresh, pixelThresh, minCut, maxCut), 0);
  finish();
  for (int gy = 0; gy < h / 4; ++gy) {
    for (int gx = 0; gx < w / 4; ++gx) {
      // Each map cell covers 4x4 pixels, of which offsets 1 and 2 are the centre. Cell 17 reads
      // columns 69 and 70 of 72.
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
  // Mean and threshold are both 10/255, which pins the comparison as strictly less-than: equality
  // selects the minimum, stored as 5 * 257 = 1285.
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
  // The weight image is not written because new images are zeroed. A zero mean is below the
  // threshold, so every cell takes the maximum, and the box of a constant field must return it
  // unchanged.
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
  // The cell is more than four cells from every border, so no mirrored read reaches it a second
  // time and each nearby box counts it once.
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
      // Inside the neighbourhood one of the 81 samples is small: (80 * 40 + 5) / 81 is about 39.57
      // levels against 40 outside, a gap more than fifty times the tolerance.
      const double expected = near ? (80.0 * big + small) / 81.0 : big;
      EXPECT_NEAR(out.at(x, y), expected, kTol16) << x << "," << y;
    }
  }
}

TEST_F(ThreshMap, BoxMeanReflectsAtTheBorders) {
  // In the 33x5 map the box is taller than the map, so rows are reflected at both edges for the
  // middle cells: from row 2, offset -4 reads row 1 and offset 4 reads row 3.
  for (const auto& [w, h] : {std::pair{20, 14}, std::pair{9, 9}, std::pair{33, 5}}) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    DmaImage thresh, box;
    makeImage(thresh, w, h, UNORM16);
    makeImage(box, w, h, UNORM16);
    std::mt19937 rng(w * h);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Plane map(w, h);
    // Rounding the values as the image stores them lets the model average what the kernel really
    // reads, leaving only the filtering error for the tolerance.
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

// The adaptive mode's boxes (boxAdapt over the threshold map, and the box of the brightness
// change that boxSelectAdapt writes) are exact: the rounded mean of the 81 stored levels with
// mirrored borders, signed levels read as at least -32767. Both formulations, every storage,
// maps narrower than the box and rows around the buffer kernels' 8-cell items and their 16-cell
// loads.
TEST_F(ThreshMap, AdaptiveBoxesGiveTheRoundedMeanOfTheStoredLevels) {
  struct Storage {
    DmaDataType type;
    int32_t lo, hi;
  };
  const Storage storages[] = {{UNORM8, 0, 255}, {UNORM16, 0, 65535}, {SNORM16, -32768, 32767}};
  // In maps narrower than the box the reflection folds back repeatedly: at height 2 the indices 2,
  // 3 and 4 read rows 1, 0 and 0, and at 1x1 all 81 reads hit the same cell.
  const std::pair<int, int> sizes[] = {{1, 1},   {3, 2},  {9, 9},  {12, 5}, {16, 3},
                                       {17, 11}, {24, 4}, {33, 6}, {61, 13}};
  const bool buffers = context().deviceInfo.gpuType == GpuType::Other;
  for (const bool asBuffers : {false, true}) {
    // The buffer round runs only for the GPU type Other; elsewhere the image round is the whole
    // test.
    if (asBuffers && !buffers) continue;
    for (const Storage& st : storages) {
      for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h << " storage " << st.type
                                          << (asBuffers ? " buffers" : " images"));
        const bool offset = st.type == SNORM16;
        auto plane = [&](DmaImage& image, int iw, int ih, DmaDataType t) {
          asBuffers ? makePlaneBuffer(image, iw, ih, t) : makeImage(image, iw, ih, t);
        };
        DmaImage src, box, weight, thresh;
        plane(src, w, h, st.type);
        plane(box, w, h, st.type);
        // The signed case goes through boxSelectAdapt, which also takes a weight plane four times
        // as large on each side and a threshold map. Only the box is checked here.
        if (offset) {
          plane(weight, 4 * w, 4 * h, SNORM16);
          plane(thresh, w, h, UNORM16);
        }
        // A failed assertion in the make functions leaves only the helper, so the test has to stop
        // here before it uses a plane that was not created.
        if (HasFatalFailure()) return;
        // The seed depends on size and storage but not on the formulation, so images and buffers
        // are tested with the same levels.
        std::mt19937 rng(static_cast<uint32_t>(w * 97 + h + st.type));
        // Extremes often, so that the clamp of the lowest signed level shows.
        std::uniform_int_distribution<int32_t> level(st.lo, st.hi), pick(0, 3);
        std::vector<int32_t> levels(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            // A quarter of the draws takes the lowest level, a quarter the highest, and the rest
            // are uniform over the range.
            const int p = pick(rng);
            const int32_t l = p == 0 ? st.lo : (p == 1 ? st.hi : level(rng));
            levels[static_cast<size_t>(y) * w + x] = l;
            // The mask keeps the two's complement bits of the element's width: -32768 is written
            // as 0x8000.
            setRawImage(src, x, y,
                        static_cast<uint32_t>(l) & (st.type == UNORM8 ? 0xFFu : 0xFFFFu));
          }
        }
        if (offset) {
          ASSERT_EQ(tasks_->boxSelectAdapt(weight, src, box, thresh, true, 6.0f, 0.0f, 18.0f), 0);
        } else {
          ASSERT_EQ(tasks_->boxAdapt(src, box), 0);
        }
        finish();
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            int64_t sum = 0;
            for (int dy = -4; dy <= 4; ++dy) {
              for (int dx = -4; dx <= 4; ++dx) {
                const size_t i =
                    static_cast<size_t>(mirrorIndex(y + dy, h)) * w + mirrorIndex(x + dx, w);
                // In signed normalised storage -32768 and -32767 both read as -1.0, so the model
                // has to raise the lowest level before it sums.
                sum += std::max(levels[i], -32767);
              }
            }
            // Round to nearest: 81 is odd, so no sum lies half-way.
            const auto expected =
                static_cast<int32_t>(std::floor(static_cast<double>(sum) / 81.0 + 0.5));
            uint32_t got = rawImage(box, x, y);
            // The raw read is zero-extended, so signed storage has to go through int16_t to get
            // its sign back: 0x8001 reads as 32769 and becomes -32767.
            const int32_t value = offset ? static_cast<int16_t>(got) : static_cast<int32_t>(got);
            ASSERT_EQ(value, expected) << x << "," << y;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace gputest
