// Whole frames through two engines on the same driver, one forced to image planes (the image
// kernels), one with the planes of the device family (plain buffers and the buffer kernels on
// a CPU driver): every destination frame and every plane the GPU steps leave (blend result,
// difference, threshold map before and after the box filter) must be byte for byte the same,
// on a panning noisy clip with a scene cut, for both final blends, both depths and odd sizes, in
// the specified and in the noise-adaptive mode (whose frame counts and brightness changes too).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine_test_env.h"
#include "share_frame.h"
#include "tnr_engine.h"

namespace nerktest {
namespace {

struct EngineRun {
  const char* what;
  int32_t width, height;
  bool sixteenBit;
  // The key that picks the branch and its text: Reg_diff_global_thresh_value huge = threshold
  // map, 0 = cut-off (specified mode); Reg_adapt_global_thresh_sigma 30 = threshold map, 1 =
  // cut-off (adaptive mode, whose spread of the differences lies between the two on this clip).
  const char* key;
  const char* text;
  bool adaptive;
  char branch;  // 'M' or 'C', the branch every temporal frame must take
};

constexpr const char* kFixedKey = "Reg_diff_global_thresh_value";
constexpr const char* kSigmaKey = "Reg_adapt_global_thresh_sigma";
constexpr EngineRun kRuns[] = {
    {"16-bit threshold map", 203, 121, true, kFixedKey, "1000000000", false, 'M'},
    {"16-bit cut-off", 203, 121, true, kFixedKey, "0", false, 'C'},
    {"8-bit threshold map", 161, 97, false, kFixedKey, "1000000000", false, 'M'},
    {"8-bit cut-off", 161, 97, false, kFixedKey, "0", false, 'C'},
    {"adaptive 16-bit threshold map", 203, 121, true, kSigmaKey, "30", true, 'M'},
    {"adaptive 16-bit cut-off", 203, 121, true, kSigmaKey, "1", true, 'C'},
    {"adaptive 8-bit threshold map", 161, 97, false, kSigmaKey, "30", true, 'M'},
    {"adaptive 8-bit cut-off", 161, 97, false, kSigmaKey, "1", true, 'C'},
};

// Bytes of one plane's rows.
std::string planeBytes(const DmaObject& o) {
  std::string bytes;
  const size_t row = static_cast<size_t>(o.width) * o.elementSize;
  for (int32_t y = 0; y < o.height; ++y) {
    bytes.append(static_cast<const char*>(o.hostPtr) + static_cast<size_t>(y) * o.rowPitch, row);
  }
  return bytes;
}

uint32_t hashAt(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
  h ^= seed * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  return h ^ (h >> 13);
}

// Two engines over one tuning file, the first forced to image planes, the second with the planes
// of the device family. Skips without a GPU context.
void openEngines(const WorkDir& dir, const std::string& config, int32_t width, int32_t height,
                 std::unique_ptr<TnrEngine> (&engines)[2]) {
  for (int e = 0; e < 2; ++e) {
    engines[e] = std::make_unique<TnrEngine>();
    TnrCreateParam cp{config.c_str(), dir.path.c_str()};
    ASSERT_EQ(engines[e]->earlyInit(&cp), 0);
    NERK_REQUIRE_ENGINE_GPU(engines[e].get());
    engines[e]->_m_plane_form = e == 0 ? PlaneForm::Images : PlaneForm::ByDevice;
    TnrInitParam size{width, height};
    ASSERT_EQ(engines[e]->init(&size), 0);
  }
}

// The planes the GPU steps of both modes leave: blend result, difference, threshold map before
// and after the box filter.
void expectSamePlanes(const TnrEngine& a, const TnrEngine& b) {
  EXPECT_EQ(planeBytes(a._m_blend_y[a._m_cur_idx]), planeBytes(b._m_blend_y[b._m_cur_idx]))
      << "blend result";
  EXPECT_EQ(planeBytes(a._m_weight), planeBytes(b._m_weight)) << "difference";
  EXPECT_EQ(planeBytes(a._m_thresh), planeBytes(b._m_thresh)) << "threshold map";
  EXPECT_EQ(planeBytes(a._m_thresh_box), planeBytes(b._m_thresh_box)) << "box-filtered map";
}

// Frame i of a pan of 1.5 pixels per frame over a blocky scene (`seed`) with noise.
void fillPan(ShareFrame& src, int32_t i, uint32_t seed, uint32_t full) {
  for (int32_t y = 0; y < src.img.height; ++y) {
    for (int32_t x = 0; x < src.img.width; ++x) {
      const int32_t sx = (x + 3 * i / 2) / 6, sy = y / 6;
      const uint32_t base = hashAt(sx, sy, seed) % (full / 2) + full / 4;
      const uint32_t noise = hashAt(x, y, 100u + static_cast<uint32_t>(i)) % (full / 16);
      src.setLuma(x, y, base + noise);
    }
  }
}

TEST(Formulations, ImageAndBufferEnginesGiveTheSameFramesAndPlanes) {
  for (const EngineRun& r : kRuns) {
    SCOPED_TRACE(r.what);
    WorkDir dir;
    const std::string config = dir.tuning(r.key, r.text, !r.adaptive);
    std::unique_ptr<TnrEngine> engines[2];
    openEngines(dir, config, r.width, r.height, engines);
    if (IsSkipped() || HasFatalFailure()) return;
    if (!engines[1]->_m_plane_buffers) GTEST_SKIP() << "the device family keeps image planes";
    ASSERT_EQ(tnrAdaptive(engines[1]->_m_tuning), r.adaptive);

    ShareFrame src(r.width, r.height, r.sixteenBit, Layout::TwoBuffers, 6);
    ShareFrame dst[2] = {ShareFrame(r.width, r.height, r.sixteenBit, Layout::TwoBuffers, 6),
                         ShareFrame(r.width, r.height, r.sixteenBit, Layout::TwoBuffers, 6)};
    const uint32_t full = r.sixteenBit ? 65535 : 255;
    for (int32_t i = 0; i < 7; ++i) {
      SCOPED_TRACE(::testing::Message() << "frame " << i);
      // A cut at frame 4.
      fillPan(src, i, i < 4 ? 1u : 2u, full);
      for (int e = 0; e < 2; ++e) {
        TnrProcessParam pp{0, {}, i};
        ASSERT_EQ(engines[e]->process(&src.img, &pp, &dst[e].img), 0);
      }
      const TnrFrameReport& t = engines[1]->_m_report;
      EXPECT_EQ(t.temporal(), i != 0);
      if (t.temporal()) {
        EXPECT_EQ(t.branch == TnrFrameBranch::CutOff ? 'C' : 'M', r.branch);
      }
      EXPECT_EQ(dst[0].lumaBytes(), dst[1].lumaBytes());
      const TnrEngine& a = *engines[0];
      const TnrEngine& b = *engines[1];
      expectSamePlanes(a, b);
      if (r.adaptive) {
        EXPECT_EQ(planeBytes(a._m_count[a._m_cur_idx]), planeBytes(b._m_count[b._m_cur_idx]))
            << "frame count";
        EXPECT_EQ(planeBytes(a._m_offset), planeBytes(b._m_offset)) << "brightness change";
        EXPECT_EQ(planeBytes(a._m_offset_box), planeBytes(b._m_offset_box))
            << "smoothed brightness change";
      }
    }
    EXPECT_FALSE(engines[0]->_m_plane_buffers);
  }
}

// Frames that switch between the blends, in the specified mode: the buffer engine guesses the
// cut-off blend after a cut-off frame and runs the warp and that blend in one launch, and when
// the sum then says threshold map it warps again and takes that blend. Every frame and plane
// must still be the image engine's, and the report must show each guess and each miss.
TEST(Formulations, GuessedCutOffFramesGiveTheImageEnginesFramesWhenTheBranchSwitches) {
  // F first frame, C cut-off (global threshold 0), M threshold map (out of reach).
  const std::string pattern = "FCCMCMMCCCF";
  const struct {
    int32_t width, height;
    bool sixteenBit;
  } sizes[] = {{203, 121, true}, {161, 97, false}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.sixteenBit ? "16-bit" : "8-bit");
    WorkDir dir;
    const std::string config = dir.tuning(kFixedKey, "0", true);
    std::unique_ptr<TnrEngine> engines[2];
    openEngines(dir, config, size.width, size.height, engines);
    if (IsSkipped() || HasFatalFailure()) return;
    if (!engines[1]->_m_plane_buffers) GTEST_SKIP() << "the device family keeps image planes";

    ShareFrame src(size.width, size.height, size.sixteenBit, Layout::TwoBuffers, 6);
    ShareFrame dst[2] = {
        ShareFrame(size.width, size.height, size.sixteenBit, Layout::TwoBuffers, 6),
        ShareFrame(size.width, size.height, size.sixteenBit, Layout::TwoBuffers, 6)};
    const uint32_t full = size.sixteenBit ? 65535 : 255;
    std::string guesses;
    for (size_t i = 0; i < pattern.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "frame " << i << " " << pattern[i]);
      fillPan(src, static_cast<int32_t>(i), 1u, full);
      // The last F restarts the sequence (a frame index two on).
      const int32_t index = static_cast<int32_t>(i) + (i + 1 == pattern.size() ? 1 : 0);
      for (int e = 0; e < 2; ++e) {
        engines[e]->_m_thresholds.global = pattern[i] == 'M' ? 1.0e9f : 0.0f;
        TnrProcessParam pp{0, {}, index};
        ASSERT_EQ(engines[e]->process(&src.img, &pp, &dst[e].img), 0);
      }
      const TnrFrameReport& t = engines[1]->_m_report;
      const char taken = !t.temporal() ? 'F' : (t.branch == TnrFrameBranch::CutOff ? 'C' : 'M');
      EXPECT_EQ(taken, pattern[i]);
      EXPECT_EQ(engines[0]->_m_report.branch, t.branch);
      EXPECT_FALSE(engines[0]->_m_report.cutGuessed) << "image planes keep the separate launches";
      guesses += !t.cutGuessed ? '-' : (t.guessMissed ? 'x' : 'g');
      if (t.guessMissed) {
        // The sum of the rerun is the guess's: the same warp.
        EXPECT_EQ(t.globalDiffSum, engines[0]->_m_report.globalDiffSum);
      }
      EXPECT_EQ(dst[0].lumaBytes(), dst[1].lumaBytes());
      const TnrEngine& a = *engines[0];
      const TnrEngine& b = *engines[1];
      expectSamePlanes(a, b);
    }
    // A guess after each cut-off frame of the sequence, none after a threshold-map frame or a
    // first frame; a miss where the threshold map followed.
    EXPECT_EQ(guesses, "--gx-x--gg-");
  }
}

}  // namespace
}  // namespace nerktest
