#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "nerk_log.h"
#include "nerk_share_buffer.h"
#include "pipeline_fixture.h"
#include "share_frame.h"
#include "tnr_engine.h"

namespace {

using nerktest::expectFrameCopied;
using nerktest::Layout;
using nerktest::LogCapture;
using nerktest::Path;
using nerktest::Pipeline;
using nerktest::ShareFrame;

TEST_F(Pipeline, FirstFrameIsAnExactCopyWithoutGpuWork) {
  start(64, 48);
  for (Layout layout : {Layout::OneBuffer, Layout::TwoBuffers}) {
    ShareFrame src(64, 48, true, layout, 64), dst(64, 48, true, layout, 64);
    src.fillBytes(3);
    dst.fill(0xCD);
    TnrInitParam size{64, 48};
    ASSERT_EQ(engine_->init(&size), 0);
    Path path;
    ASSERT_EQ(run(src, dst, 100, &path), 0);
    EXPECT_EQ(path, Path::First);
    expectFrameCopied(src, dst);
    EXPECT_EQ(engine_->_m_frame_count, 0);
    EXPECT_EQ(engine_->_m_last_frame_idx, 100);
    // Slot 0 keeps the luma as the next frame's previous result.
    const DmaImage& blend = engine_->_m_blend_y[0];
    EXPECT_EQ(std::memcmp(blend.hostPtr, src.row(0), 128), 0);
  }
}

// The pitch of each plane is its own (size / max(rows, plane height)): the first frame's copy
// and the temporal frames' alike step each plane by it and write nothing after a row's samples.
TEST_F(Pipeline, EachPlaneIsSteppedByItsOwnPitch) {
  struct Case {
    const char* what;
    bool sixteen;
    Layout layout;
    int32_t srcPad, srcUvPad, dstPad, dstUvPad;
  };
  const Case cases[] = {
      {"chroma pitch wider than the luma's", true, Layout::TwoBuffers, 0, 64, 0, 64},
      {"chroma pitch narrower than the luma's", true, Layout::TwoBuffers, 96, 0, 96, 0},
      {"every plane its own pitch", true, Layout::TwoBuffers, 0, 32, 64, 96},
      {"one buffer, 8-bit", false, Layout::OneBuffer, 16, 80, 48, 0},
  };
  start(64, 48);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShareFrame src(64, 48, c.sixteen, c.layout, c.srcPad, 0, c.srcUvPad);
    ShareFrame dst(64, 48, c.sixteen, c.layout, c.dstPad, 0, c.dstUvPad);
    src.fillBytes(21);
    dst.fill(0xCD);
    TnrInitParam size{64, 48};
    ASSERT_EQ(engine_->init(&size), 0);
    for (int32_t i = 0; i < 2; ++i) {
      Path path;
      ASSERT_EQ(run(src, dst, i, &path), 0);
      EXPECT_EQ(path, i == 0 ? Path::First : Path::Temporal);
      // A static frame stays itself on the temporal path too.
      expectFrameCopied(src, dst);
    }
    const int32_t rowBytes = 64 * src.bytes();
    for (int32_t y = 0; y < 24; ++y) {
      if (c.dstPad > 0) {
        ASSERT_EQ(dst.row(y)[rowBytes], 0xCD) << "luma row " << y;
      }
      if (c.dstUvPad > 0) {
        ASSERT_EQ(dst.uvRow(y)[rowBytes], 0xCD) << "chroma row " << y;
      }
    }
  }
}

TEST_F(Pipeline, FrameIndexRulesChooseThePath) {
  struct Step {
    int32_t index;
    bool bypass;
    Path path;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Path F = Path::First, T = Path::Temporal, R = Path::Refused;
  const Case cases[] = {
      {"jump of two restarts", {{100, false, F}, {101, false, T}, {103, false, F}}},
      {"same index stays temporal", {{100, false, F}, {101, false, T}, {101, false, T}}},
      {"going back stays temporal", {{100, false, F}, {90, false, T}}},
      {"bypass frames do not count",
       {{100, false, F}, {101, true, R}, {102, true, R}, {103, false, F}}},
      {"wrap-around is a step of one", {{INT_MAX, false, F}, {INT_MIN, false, T}}},
  };
  start(64, 48);
  ShareFrame src(64, 48, true, Layout::TwoBuffers), dst(64, 48, true, Layout::TwoBuffers);
  src.fillBytes(9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TnrInitParam size{64, 48};
    ASSERT_EQ(engine_->init(&size), 0);
    for (const Step& s : c.steps) {
      Path path;
      ASSERT_EQ(run(src, dst, s.index, &path, s.bypass), 0);
      EXPECT_EQ(path, s.path) << "frame " << s.index;
    }
  }
}

TEST_F(Pipeline, ChromaPassesThroughBitExact) {
  start(256, 128);
  for (Layout layout : {Layout::OneBuffer, Layout::TwoBuffers}) {
    ShareFrame src(256, 128, true, layout), dst(256, 128, true, layout);
    for (int32_t i = 0; i < 4; ++i) {
      src.fillBytes(static_cast<uint32_t>(i * 977));
      Path path;
      ASSERT_EQ(run(src, dst, 10 + i, &path), 0);
      EXPECT_EQ(path, i == 0 ? Path::First : Path::Temporal);
      EXPECT_EQ(dst.chromaBytes(), src.chromaBytes()) << "frame " << i;
    }
    TnrInitParam size{256, 128};
    ASSERT_EQ(engine_->init(&size), 0);
  }
}

TEST_F(Pipeline, OneBufferTakesChromaAfterTheLumaWhateverPlaneUvSays) {
  start(256, 128);
  ShareFrame src(256, 128, true, Layout::OneBuffer), dst(256, 128, true, Layout::OneBuffer);
  ShareFrame decoy(256, 128, true, Layout::TwoBuffers);
  decoy.fill(0x5A);
  src.fillBytes(1);
  TnrImage s = src.img, d = dst.img;
  s.planeUV = decoy.img.planeUV;
  d.planeUV = decoy.img.planeY;
  for (int32_t i = 0; i < 2; ++i) {
    TnrProcessParam pp{0, {}, i};
    ASSERT_EQ(engine_->process(&s, &pp, &d), 0);
    EXPECT_EQ(dst.chromaBytes(), src.chromaBytes()) << "frame " << i;
  }
  EXPECT_EQ(decoy.chromaBytes(), std::vector<uint8_t>(decoy.img.sizeUV, 0x5A));
  EXPECT_EQ(decoy.lumaBytes(), std::vector<uint8_t>(decoy.img.sizeY, 0x5A));

  // Bypass is a plain copy through the two plane pointers: there planeUV is the chroma address,
  // also for one-buffer frames.
  std::memset(decoy.img.planeUV, 0x77, static_cast<size_t>(decoy.img.sizeUV));
  const std::vector<uint8_t> chromaBefore = dst.chromaBytes();
  TnrProcessParam bp{1, {}, 2};
  ASSERT_EQ(engine_->bypass(&s, &bp, &d), 0);
  const std::vector<uint8_t> decoyLuma = decoy.lumaBytes();
  EXPECT_EQ(std::vector<uint8_t>(decoyLuma.begin(), decoyLuma.begin() + d.sizeUV),
            std::vector<uint8_t>(d.sizeUV, 0x77));
  EXPECT_EQ(dst.chromaBytes(), chromaBefore);
  EXPECT_EQ(dst.lumaBytes(), src.lumaBytes());
}

// In one buffer the chroma plane starts sizeY bytes in, which for many frame sizes is not a
// multiple of the device's base-address alignment (128 bytes on PoCL: 854 x 480 8-bit is 64 bytes
// off). Every such frame is denoised exactly as the same frame in two buffers.
TEST_F(Pipeline, OneBufferFramesMatchTwoBufferFramesAtAnySize) {
  struct Case {
    int32_t w, h;
    bool sixteen;
  };
  const Case cases[] = {{854, 480, false}, {854, 480, true}, {426, 240, false}, {426, 240, true},
                        {322, 240, false}, {322, 240, true}, {256, 128, false}, {256, 128, true}};
  // Each size on its own, so that a failing size does not hide the others.
  auto check = [this](const Case& c) {
    start(c.w, c.h);
    std::vector<std::vector<uint8_t>> luma[2], chroma[2];
    for (int l = 0; l < 2; ++l) {
      const Layout layout = l == 0 ? Layout::OneBuffer : Layout::TwoBuffers;
      ShareFrame src(c.w, c.h, c.sixteen, layout), dst(c.w, c.h, c.sixteen, layout);
      ASSERT_NO_FATAL_FAILURE(runNoisyClip(src, dst, 4, luma[l], &chroma[l]));
      ASSERT_EQ(chroma[l].back(), src.chromaBytes());
      // The temporal frames were filtered, not copied.
      EXPECT_NE(luma[l].back(), src.lumaBytes());
    }
    for (size_t i = 0; i < luma[0].size(); ++i) {
      EXPECT_EQ(luma[0][i], luma[1][i]) << "luma of frame " << i;
      EXPECT_EQ(chroma[0][i], chroma[1][i]) << "chroma of frame " << i;
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.sixteen ? " 16" : " 8") +
                 "-bit");
    check(c);
  }
}

// The flow's planes are not zero-filled at init: the flow writes every sample of them before
// the warp and the motion fit read them, and a flow that fails (as every flow does where the
// halved frame is below the flow's smallest level) clears them. Planes holding other values
// after init (memory that the share-buffer service hands out as it was) give the frames of
// planes that held zeros.
TEST_F(Pipeline, FlowPlanesAreWrittenOrClearedBeforeTheyAreRead) {
  struct Case {
    const char* what;
    int32_t w, h;
    bool adaptive, flowBuffers;
  };
  const Case cases[] = {
      {"flow runs", 256, 128, false, true},
      {"flow runs, adaptive mode", 256, 128, true, true},
      {"no flow buffers at this size", 64, 48, false, false},
      {"no flow buffers, adaptive mode", 64, 48, true, false},
  };
  auto poison = [this] {
    for (DmaImage* plane : {&engine_->_m_flow_x, &engine_->_m_flow_y}) {
      auto* base = static_cast<uint8_t*>(plane->hostPtr);
      for (int32_t y = 0; y < plane->height; ++y) {
        auto* row = reinterpret_cast<float*>(base + static_cast<size_t>(y) * plane->rowPitch);
        std::fill(row, row + plane->width, 7.25f);
      }
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    adaptive_ = c.adaptive;
    start(c.w, c.h);
    EXPECT_EQ(engine_->_m_flow_buffers, c.flowBuffers);
    std::vector<std::vector<uint8_t>> luma[2];
    for (int k = 0; k < 2; ++k) {
      ShareFrame src(c.w, c.h, true, Layout::TwoBuffers), dst(c.w, c.h, true, Layout::TwoBuffers);
      ASSERT_NO_FATAL_FAILURE(runNoisyClip(src, dst, 3, luma[k], nullptr,
                                           k == 1 ? std::function<void()>(poison) : nullptr));
      EXPECT_NE(luma[k].back(), src.lumaBytes()) << "the temporal frames were not filtered";
    }
    EXPECT_EQ(luma[1], luma[0]);
  }
}

TEST_F(Pipeline, EqualGlobalDifferenceTakesTheThresholdMap) {
  // Identical frames: every difference is 0, diffValue 0 equals a threshold of 0.
  start(256, 128, "Reg_diff_global_thresh_value", "0");
  ShareFrame src(256, 128, true, Layout::TwoBuffers), dst(256, 128, true, Layout::TwoBuffers);
  src.fillBytes(4);
  ASSERT_EQ(run(src, dst, 1), 0);
  EXPECT_FALSE(engine_->_m_report.temporal());
  LogCapture cap;
  Path path;
  ASSERT_EQ(run(src, dst, 2, &path), 0);
  EXPECT_EQ(path, Path::Temporal);
  // The step times of the frame name its path and blend and hold the flow's time.
  EXPECT_TRUE(engine_->_m_report.temporal());
  EXPECT_NE(engine_->_m_report.branch, TnrFrameBranch::CutOff);
  EXPECT_GT(engine_->_m_report.times.flowMs, 0.0);
  EXPECT_TRUE(cap.contains("]globalDiffSum 0 diffValue 0.000000."));
  // Plain buffers (the generic family): the warp and one final launch that picks the branch on
  // the device, and one wait; images: the separate launches after the wait for the sum.
  const bool fused = engine_->_m_plane_buffers;
  const auto launches = [this] { return engine_->_m_task_mgr->launches().size(); };
  EXPECT_EQ(launched("_kernel_tnr_finalBlendBuf_u16"), fused);
  EXPECT_EQ(launches(), fused ? 2u : 5u);
  EXPECT_EQ(launched("_kernel_tnr_resizeSelect"), !fused);
  EXPECT_EQ(launched("_kernel_tnr_box9x9"), !fused);
  EXPECT_EQ(launched("_kernel_tnr_threshBlend_u16"), !fused);
  EXPECT_FALSE(launched("_kernel_tnr_weightBlend_u16"));
  EXPECT_EQ(engine_->_m_report.times.wait1Ms == 0.0, fused);
  // Static input: the output stays the input.
  expectFrameCopied(src, dst);

  // Any change above a threshold of 0 takes the cut-off blend.
  src.fillBytes(77);
  ASSERT_EQ(run(src, dst, 3, &path), 0);
  EXPECT_EQ(engine_->_m_report.branch, TnrFrameBranch::CutOff);
  EXPECT_EQ(launched("_kernel_tnr_finalBlendBuf_u16"), fused);
  EXPECT_EQ(launches(), fused ? 2u : 3u);
  EXPECT_EQ(launched("_kernel_tnr_weightBlend_u16"), !fused);
  EXPECT_FALSE(launched("_kernel_tnr_resizeSelect"));
}

TEST_F(Pipeline, FailedMappingCountsTheFrameAndRestartsTheNext) {
  start(64, 48);
  ShareFrame src(64, 48, true, Layout::TwoBuffers), dst(64, 48, true, Layout::TwoBuffers);
  src.fillBytes(2);
  ASSERT_EQ(run(src, dst, 100), 0);
  LogCapture cap;
  TnrImage badDst = dst.img;
  badDst.fdY = -1;
  TnrProcessParam pp{0, {}, 101};
  EXPECT_EQ(engine_->process(&src.img, &pp, &badDst), 3);
  EXPECT_TRUE(cap.contains("map dstImg to opencl buffer failed, ret = 3."));
  EXPECT_EQ(engine_->_m_frame_count, 1);
  EXPECT_EQ(engine_->_m_last_frame_idx, 100);
  // Slot C of the failed call holds nothing, so the next frame starts over.
  src.fillBytes(6);
  Path path;
  ASSERT_EQ(run(src, dst, 101, &path), 0);
  EXPECT_EQ(path, Path::First);
  expectFrameCopied(src, dst);
  ASSERT_EQ(run(src, dst, 102, &path), 0);
  EXPECT_EQ(path, Path::Temporal);
}

TEST_F(Pipeline, FramesThatDoNotFitAreRefusedUntouched) {
  start(64, 48);
  ShareFrame src(64, 48, true, Layout::TwoBuffers), dst(64, 48, true, Layout::TwoBuffers);
  ShareFrame small(62, 48, true, Layout::TwoBuffers), eight(64, 48, false, Layout::TwoBuffers);
  // Rows of 16-bit samples 129 bytes apart, in both planes or the chroma alone.
  ShareFrame oddPitch(64, 48, true, Layout::TwoBuffers, 1);
  ShareFrame oddUvPitch(64, 48, true, Layout::OneBuffer, 0, 0, 1);
  src.fillBytes(1);
  ASSERT_EQ(run(src, dst, 1), 0);
  dst.fill(0x3C);
  struct Case {
    const char* what;
    TnrImage s, d;
    const char* message;
  };
  TnrImage shortY = src.img;
  shortY.sizeY -= 1;
  TnrImage tallRows = dst.img;
  tallRows.rowsY = 2 * dst.img.height;  // pitch = sizeY / rows is half a row
  TnrImage shortUv = src.img;
  shortUv.sizeUV = 64 * 2 * 23;
  TnrImage negative = dst.img;
  negative.sizeUV = -4;
  const Case cases[] = {
      {"narrower source", small.img, dst.img, "differs from the initialized 64 x 48"},
      {"narrower destination", src.img, small.img, "differs from the initialized 64 x 48"},
      {"formats differ", src.img, eight.img, "src format 0x2001 differs from dst format 0x11"},
      {"luma short by a byte", shortY, dst.img, "src planes do not hold a 64 x 48 frame"},
      {"row count beyond the plane", src.img, tallRows, "dst planes do not hold a 64 x 48 frame"},
      {"chroma short of a row", shortUv, dst.img, "src planes do not hold"},
      {"negative size", src.img, negative, "dst planes do not hold"},
      {"16-bit rows an odd number of bytes apart", oddPitch.img, dst.img,
       "src planes do not hold a 64 x 48 frame (sizeY 6192, rowsY 48"},
      {"16-bit chroma rows an odd number of bytes apart", src.img, oddUvPitch.img,
       "dst planes do not hold a 64 x 48 frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture cap;
    TnrProcessParam pp{0, {}, 2};
    TnrImage d = c.d;
    EXPECT_EQ(engine_->process(&c.s, &pp, &d), 3);
    EXPECT_TRUE(cap.contains(c.message));
    EXPECT_EQ(engine_->_m_frame_count, 0);
    EXPECT_EQ(engine_->_m_last_frame_idx, 1);
  }
  EXPECT_EQ(dst.lumaBytes(), std::vector<uint8_t>(dst.img.sizeY, 0x3C));
  EXPECT_EQ(dst.chromaBytes(), std::vector<uint8_t>(dst.img.sizeUV, 0x3C));
  // The stream goes on where it was.
  Path path;
  ASSERT_EQ(run(src, dst, 2, &path), 0);
  EXPECT_EQ(path, Path::Temporal);
}

TEST_F(Pipeline, EightBitStreamsAndFormatSwitches) {
  start(256, 128);
  ShareFrame s8(256, 128, false, Layout::OneBuffer), d8(256, 128, false, Layout::OneBuffer);
  ShareFrame s16(256, 128, true, Layout::OneBuffer), d16(256, 128, true, Layout::OneBuffer);
  s8.fillBytes(5);
  s16.fillBytes(5);
  Path path;
  ASSERT_EQ(run(s8, d8, 1, &path), 0);
  EXPECT_EQ(path, Path::First);
  EXPECT_EQ(engine_->_m_u16_mode, 0);
  EXPECT_EQ(engine_->_m_blend_y[0].dataType, UNORM8);
  EXPECT_EQ(engine_->_m_weight.dataType, UNORM8);
  EXPECT_EQ(engine_->_m_thresh_box.dataType, UNORM8);
  expectFrameCopied(s8, d8);
  ASSERT_EQ(run(s8, d8, 2, &path), 0);
  EXPECT_EQ(path, Path::Temporal);
  EXPECT_TRUE(launched("_kernel_tnr_warpBlendDiff_u8"));
  expectFrameCopied(s8, d8);  // a static frame stays itself

  // A 16-bit frame in the middle restarts with 16-bit images; and back.
  ASSERT_EQ(run(s16, d16, 3, &path), 0);
  EXPECT_EQ(path, Path::First);
  EXPECT_EQ(engine_->_m_u16_mode, 1);
  EXPECT_EQ(engine_->_m_blend_y[1].dataType, UNORM16);
  expectFrameCopied(s16, d16);
  ASSERT_EQ(run(s16, d16, 4, &path), 0);
  EXPECT_TRUE(launched("_kernel_tnr_warpBlendDiff_u16"));
  EXPECT_EQ(nerkShareBufLiveCount(engine_->_m_allocator.handle), 10);

  // A failing allocation while switching gives the service's code; the next frame works.
  nerkShareBufFailAfter(0);
  EXPECT_EQ(run(s8, d8, 5, &path), -ENOMEM);
  nerkShareBufFailAfter(-1);
  ASSERT_EQ(run(s8, d8, 6, &path), 0);
  EXPECT_EQ(path, Path::First);
  expectFrameCopied(s8, d8);
  ASSERT_EQ(run(s8, d8, 7, &path), 0);
  EXPECT_EQ(path, Path::Temporal);
  EXPECT_EQ(nerkShareBufLiveCount(engine_->_m_allocator.handle), 10);
}

TEST_F(Pipeline, OddSizesLeaveNoStaleEdge) {
  const int32_t W = 259, H = 131;
  start(W, H);
  for (bool sixteen : {true, false}) {
    ShareFrame src(W, H, sixteen, Layout::TwoBuffers, 6), dst(W, H, sixteen, Layout::TwoBuffers, 6);
    dst.fill(0xA7);
    src.fillBytes(11);
    ASSERT_EQ(run(src, dst, 1), 0);
    for (int32_t i = 2; i < 5; ++i) {
      src.fillBytes(static_cast<uint32_t>(i * 313));
      dst.fill(0xA7);
      Path path;
      ASSERT_EQ(run(src, dst, i, &path), 0);
      ASSERT_EQ(path, Path::Temporal);
      for (int32_t y = 0; y < H; ++y)
        ASSERT_EQ(dst.luma(W - 1, y), src.luma(W - 1, y)) << "row " << y;
      for (int32_t x = 0; x < W; ++x)
        ASSERT_EQ(dst.luma(x, H - 1), src.luma(x, H - 1)) << "col " << x;
      // The padding after each row is not the frame's and stays as it was.
      EXPECT_EQ(dst.row(3)[W * dst.bytes()], 0xA7);
    }
  }
}

int openFds() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

TEST_F(Pipeline, LongRunWithReinitsHoldsMemoryAndDescriptors) {
  start(256, 128);
  const int saved = tnrLogLevel;
  tnrLogLevel = 1;
  struct Size {
    int32_t w, h;
  };
  const Size sizes[] = {{256, 128}, {200, 160}, {258, 130}};
  int fdsAtCycleStart = -1;
  int frames = 0;
  for (int cycle = 0; cycle < 10; ++cycle) {
    // The first cycle opens what lives for the process (driver files, caches).
    if (cycle == 1) fdsAtCycleStart = openFds();
    if (cycle > 1) {
      EXPECT_EQ(openFds(), fdsAtCycleStart) << "cycle " << cycle;
    }
    const Size s = sizes[cycle % 3];
    // Two buffers: a sub-buffer must start on the device's base-address alignment, which a
    // 258 x 130 luma plane does not end on.
    ShareFrame src(s.w, s.h, cycle % 2 == 0, Layout::TwoBuffers);
    ShareFrame dst(s.w, s.h, cycle % 2 == 0, Layout::TwoBuffers);
    TnrInitParam size{s.w, s.h};
    ASSERT_EQ(engine_->init(&size), 0);
    for (int i = 0; i < 200; ++i, ++frames) {
      src.fillBytes(static_cast<uint32_t>(i % 7));
      ASSERT_EQ(run(src, dst, i), 0) << "cycle " << cycle << " frame " << i;
    }
    ASSERT_EQ(engine_->unInit(), 0);
    EXPECT_EQ(nerkShareBufLiveCount(engine_->_m_allocator.handle), 0);
  }
  tnrLogLevel = saved;
  EXPECT_EQ(frames, 2000);
  EXPECT_EQ(openFds(), fdsAtCycleStart);
}

}  // namespace
