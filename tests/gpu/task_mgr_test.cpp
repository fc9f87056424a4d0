// Launch layer: kernel choice by mode, work sizes, refusal without an initialised GPU manager,
// size errors; and the CPU frame operations on share-buffer planes.
#include <gtest/gtest.h>

#include "gpu_fixture.h"
#include "hux_error.h"
#include "log_capture.h"

namespace gputest {
namespace {

class TaskMgr : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // The base SetUp returns here even after a skip or a fatal failure, and the task manager
    // should not be built on a GPU manager that did not start.
    if (IsSkipped() || HasFatalFailure()) return;
    tasks_ = std::make_unique<TnrTaskMgr>(gpuShared());
    tasks_->setLaunchRecording(true);
  }

  // Planes of one frame, kept together so that a test can pass them from step to step: full-size
  // images and buffers, half-size flow, quarter-size threshold maps and a single 32-bit sum.
  struct Frame {
    DmaImage pre, dst, weight, flowX, flowY, thresh, box;
    DmaBuffer cur, out, sum;
  };
  // Each call destroys the previous frame, so references from an earlier call dangle. Work that
  // uses the old planes should be finished first, as the tests that build several frames do.
  Frame& makeFrame(int w, int h) {
    frame_ = std::make_unique<Frame>();
    Frame& f = *frame_;
    for (DmaImage* i : {&f.pre, &f.dst, &f.weight}) makeImage(*i, w, h, UNORM16);
    // Integer halving of a one-pixel side gives 0. The lower bound of 1 lets such a frame be
    // created, so that the size check in the launch itself can be tested.
    makeImage(f.flowX, std::max(w / 2, 1), std::max(h / 2, 1), F32);
    makeImage(f.flowY, std::max(w / 2, 1), std::max(h / 2, 1), F32);
    makeImage(f.thresh, std::max(w / 4, 1), std::max(h / 4, 1), UNORM16);
    makeImage(f.box, std::max(w / 4, 1), std::max(h / 4, 1), UNORM16);
    makeBuffer(f.cur, w, h, U16);
    makeBuffer(f.out, w, h, U16);
    makeBuffer(f.sum, 1, 1, U32);
    return f;
  }
  // Looks up with find so that asking for a kernel that was not launched adds no entry. The caller
  // then gets a default record that outlives the call.
  const TnrTaskMgr::LaunchRecord& launch(const std::string& kernel) {
    static const TnrTaskMgr::LaunchRecord none;
    auto it = tasks_->launches().find(kernel);
    return it == tasks_->launches().end() ? none : it->second;
  }

  std::unique_ptr<TnrTaskMgr> tasks_;
  std::unique_ptr<Frame> frame_;
};

TEST_F(TaskMgr, WorkSizesAreHalfTheFrameInGroupsOfAtMost32) {
  struct Case {
    int w, h, global[2], local[2], mapGlobal[2], mapLocal[2];
  };
  // At 40x40 the 20x20 items fit in one group, so local equals global. At 1920x1080 the sides are
  // capped at 32, and the recorded global height stays 540 although 540 is not a multiple of 32.
  // The map kernels run on a quarter of each side: 480x270.
  for (const Case& c : {Case{40, 40, {20, 20}, {20, 20}, {10, 10}, {10, 10}},
                        Case{1920, 1080, {960, 540}, {32, 32}, {480, 270}, {32, 32}}}) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    Frame& f = makeFrame(c.w, c.h);
    // The calls follow the data: the warp's weight feeds the sum and the threshold selection, the
    // selected map feeds the box, and the box feeds the blend.
    ASSERT_EQ(tasks_->warpBlendDiff(f.pre, f.cur, f.flowX, f.flowY, f.dst, f.weight, 1, 0.5f), 0);
    ASSERT_EQ(tasks_->diffSum(f.weight, f.sum), 0);
    ASSERT_EQ(tasks_->resizeThresh(f.weight, f.thresh, 10.0f, 5.0f, 40.0f), 0);
    ASSERT_EQ(tasks_->box9x9(f.thresh, f.box), 0);
    ASSERT_EQ(tasks_->threshBlend(f.cur, f.dst, f.weight, f.box, f.out, 1), 0);
    ASSERT_EQ(tasks_->weightBlend(f.cur, f.dst, f.weight, f.out, 1, 20.0f), 0);
    finish();
    for (const char* k : {"_kernel_tnr_warpBlendDiff_u16", "_kernel_tnr_diffSum",
                          "_kernel_tnr_threshBlend_u16", "_kernel_tnr_weightBlend_u16"}) {
      EXPECT_EQ(launch(k).global[0], c.global[0]) << k;
      EXPECT_EQ(launch(k).global[1], c.global[1]) << k;
      EXPECT_EQ(launch(k).local[0], c.local[0]) << k;
      EXPECT_EQ(launch(k).local[1], c.local[1]) << k;
    }
    for (const char* k : {"_kernel_tnr_resizeSelect", "_kernel_tnr_box9x9"}) {
      EXPECT_EQ(launch(k).global[0], c.mapGlobal[0]) << k;
      EXPECT_EQ(launch(k).global[1], c.mapGlobal[1]) << k;
      EXPECT_EQ(launch(k).local[0], c.mapLocal[0]) << k;
      EXPECT_EQ(launch(k).local[1], c.mapLocal[1]) << k;
    }
    // The status is certain only because finish ran before it was queried.
    EXPECT_EQ(
        launch("_kernel_tnr_warpBlendDiff_u16").event.getInfo<CL_EVENT_COMMAND_EXECUTION_STATUS>(),
        CL_COMPLETE);
  }
}

TEST_F(TaskMgr, GlobalSizeRoundedToWholeGroupsStillCoversEveryRowOnce) {
  // 540 block rows run as 544: the last real rows are written, the extra items return.
  const int w = 1920, h = 1080;
  Frame& f = makeFrame(w, h);
  // The previous result and the flow are still zero, so the difference written to weight is the
  // current sample itself. At (1919, 1079) that is 59489 + 18343 = 77832, which wraps to 12296.
  writeSamples(f.cur, samplesOf(w, h, [](int x, int y) { return (x * 31u + y * 17u) & 0xFFFF; }));
  ASSERT_EQ(tasks_->warpBlendDiff(f.pre, f.cur, f.flowX, f.flowY, f.dst, f.weight, 1, 0.0f), 0);
  finish();
  // Two pixel rows belong to one block row, so 1078 and 1079 come from block row 539, the last
  // real one, in the group that is only partly filled.
  for (int y : {0, 1, 1077, 1078, 1079}) {
    for (int x : {0, 1, 1918, 1919}) {
      EXPECT_EQ(rawImage(f.weight, x, y), (x * 31u + y * 17u) & 0xFFFF) << x << "," << y;
    }
  }
}

TEST_F(TaskMgr, PolledWaitReturnsOnlyOnceTheLatestLaunchHasEnded) {
  Frame& f = makeFrame(1920, 1080);
  // Without polled waits there is nothing to wait for.
  ASSERT_EQ(tasks_->warpBlendDiff(f.pre, f.cur, f.flowX, f.flowY, f.dst, f.weight, 1, 0.5f), 0);
  tasks_->waitLast(context());
  finish();
  tasks_->setPolledWaits(true);
  for (bool recorded : {true, false}) {
    SCOPED_TRACE(recorded ? "launches recorded" : "launches not recorded");
    tasks_->setLaunchRecording(recorded);
    ASSERT_EQ(tasks_->warpBlendDiff(f.pre, f.cur, f.flowX, f.flowY, f.dst, f.weight, 1, 0.5f), 0);
    ASSERT_EQ(tasks_->box9x9(f.thresh, f.box), 0);
    // Recording is switched on for this one launch in both rounds, so that its event can be
    // queried even when the others go unrecorded.
    tasks_->setLaunchRecording(true);
    ASSERT_EQ(tasks_->weightBlend(f.cur, f.dst, f.weight, f.out, 1, 20.0f), 0);
    // Events are copied out of the record here. A cl::Event holds its own reference, so the copies
    // stay valid whatever happens to the record later.
    const cl::Event warp = launch("_kernel_tnr_warpBlendDiff_u16").event;
    const cl::Event last = launch("_kernel_tnr_weightBlend_u16").event;
    tasks_->setLaunchRecording(recorded);
    // A launch after the recorded one: the wait is for it, the queue's latest.
    ASSERT_EQ(tasks_->threshBlend(f.cur, f.dst, f.weight, f.box, f.out, 1), 0);
    // No finish may stand between this wait and the status checks: it would complete the launches
    // itself and hide a wait that returned too early.
    tasks_->waitLast(context());
    // In-order queue: the latest launch ended last, so every earlier one has ended too.
    EXPECT_EQ(last.getInfo<CL_EVENT_COMMAND_EXECUTION_STATUS>(), CL_COMPLETE);
    // With recording off, the warp and the last blend left no record of this round, so their
    // events can be checked only in the recorded round.
    if (recorded) {
      const cl::Event latest = launch("_kernel_tnr_threshBlend_u16").event;
      EXPECT_EQ(latest.getInfo<CL_EVENT_COMMAND_EXECUTION_STATUS>(), CL_COMPLETE);
      EXPECT_EQ(warp.getInfo<CL_EVENT_COMMAND_EXECUTION_STATUS>(), CL_COMPLETE);
    }
    finish();
  }
  tasks_->setPolledWaits(false);
}

TEST_F(TaskMgr, ModeOtherThanOneSelectsTheEightBitKernels) {
  Frame& f = makeFrame(8, 8);
  DmaBuffer cur8, out8;
  makeBuffer(cur8, 8, 8, U8);
  makeBuffer(out8, 8, 8, U8);
  // The largest sample is 30 * 7 = 210, so the ramp fits in eight bits.
  writeSamples(cur8, samplesOf(8, 8, [](int x, int) { return 30u * x; }));
  for (int mode : {0, 2}) {
    tasks_->setLaunchRecording(false);
    tasks_->setLaunchRecording(true);
    ASSERT_EQ(tasks_->warpBlendDiff(f.pre, cur8, f.flowX, f.flowY, f.dst, f.weight, mode, 0.0f), 0);
    ASSERT_EQ(tasks_->weightBlend(cur8, f.dst, f.weight, out8, mode, 20.0f), 0);
    ASSERT_EQ(tasks_->threshBlend(cur8, f.dst, f.weight, f.thresh, out8, mode), 0);
    finish();
    for (const char* k : {"_kernel_tnr_warpBlendDiff_u8", "_kernel_tnr_weightBlend_u8",
                          "_kernel_tnr_threshBlend_u8"}) {
      EXPECT_EQ(tasks_->launches().count(k), 1u) << k << " mode " << mode;
    }
    EXPECT_EQ(tasks_->launches().count("_kernel_tnr_warpBlendDiff_u16"), 0u);
    // The 8-bit kernel read 8-bit samples: the difference to the zero previous result is x*30/255.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(rawImage(f.weight, x, 3), 30u * x * 257u) << x;
  }
}

TEST_F(TaskMgr, UninitialisedManagerRefusesEveryLaunchWithoutTouchingTheQueue) {
  Frame& f = makeFrame(16, 16);
  // The planes are given contents that a launch would disturb: dst is all ones and the samples are
  // nonzero while out stays zero. The checks at the end look for exactly these values.
  writeImage(f.dst, Plane(16, 16, 1.0));
  writeSamples(f.cur, samplesOf(16, 16, [](int, int) { return 1000u; }));
  nerktest::LogCapture log;
  gpu().initialized = false;
  // The results are collected before any is checked, so no assertion can leave the test while the
  // flag is off. The manager is shared by the whole suite and must be set back to initialised.
  const int32_t results[] = {
      tasks_->warpBlendDiff(f.pre, f.cur, f.flowX, f.flowY, f.dst, f.weight, 1, 0.5f),
      tasks_->diffSum(f.weight, f.sum),
      tasks_->resizeThresh(f.weight, f.thresh, 10.0f, 5.0f, 40.0f),
      tasks_->box9x9(f.thresh, f.box),
      tasks_->threshBlend(f.cur, f.dst, f.weight, f.box, f.out, 1),
      tasks_->weightBlend(f.cur, f.dst, f.weight, f.out, 1, 20.0f),
  };
  gpu().initialized = true;
  finish();
  // The 6 here is the status each refused call returns; the 6 in the log check is the number of
  // calls, one message apiece.
  for (int32_t r : results) EXPECT_EQ(r, 6);
  EXPECT_EQ(log.count("[isGpuMgrValid] gpu manager is not initialized."), 6);
  EXPECT_TRUE(tasks_->launches().empty());
  EXPECT_EQ(rawImage(f.dst, 5, 5), 65535u);
  EXPECT_EQ(sample(f.out, 5, 5), 0u);
}

TEST_F(TaskMgr, FrameNarrowerThanTwoPixelsRaisesTheSizeCheck) {
  // Half of a width of 1 is 0 in integer division, which makes the first global size zero.
  Frame& f = makeFrame(1, 8);
  try {
    tasks_->warpBlendDiff(f.pre, f.cur, f.flowX, f.flowY, f.dst, f.weight, 1, 0.5f);
    FAIL() << "no error raised";
  } catch (const hux::Error& e) {
    EXPECT_NE(std::string(e.what()).find("Expected globalSize[i] > 0 to be True, but got False."),
              std::string::npos)
        << e.what();
  }
}

// The copies are compared right after the call with no finish, since this operation runs on the
// CPU.
TEST_F(TaskMgr, CopyYuvCopiesLumaTwiceAndHalfHeightChroma) {
  const int w = 1920, h = 1080;
  DmaBuffer srcY, srcUV, dstY, dstUV;
  DmaImage blend;
  makeBuffer(srcY, w, h, U16);
  makeBuffer(srcUV, w, h / 2, U16);
  makeBuffer(dstY, w, h, U16);
  makeBuffer(dstUV, w, h / 2 + 1, U16);  // one spare row that must stay zero
  makeImage(blend, w, h, UNORM16);
  ASSERT_EQ(blend.rowPitch % 2, 0);
  writeSamples(srcY, samplesOf(w, h, [](int x, int y) { return (x + 7u * y) & 0xFFFF; }));
  writeSamples(srcUV, samplesOf(w, h / 2, [](int x, int y) { return (3u * x + y + 1) & 0xFFFF; }));
  EXPECT_EQ(tasks_->copyYuv(srcY, srcUV, dstY, dstUV, blend, 1), 0);
  for (int y = 0; y < h; ++y) {
    // Rows are addressed through each buffer's own pitch, and only the 2 * w bytes of 16-bit
    // samples are compared, so padding does not matter.
    ASSERT_EQ(std::memcmp(static_cast<uint8_t*>(dstY.hostPtr) + y * dstY.rowPitch,
                          static_cast<uint8_t*>(srcY.hostPtr) + y * srcY.rowPitch, 2 * w),
              0)
        << "luma row " << y;
    ASSERT_EQ(std::memcmp(static_cast<uint8_t*>(blend.hostPtr) + y * blend.rowPitch,
                          static_cast<uint8_t*>(srcY.hostPtr) + y * srcY.rowPitch, 2 * w),
              0)
        << "blend row " << y;
  }
  for (int y = 0; y < h / 2; ++y) {
    ASSERT_EQ(std::memcmp(static_cast<uint8_t*>(dstUV.hostPtr) + y * dstUV.rowPitch,
                          static_cast<uint8_t*>(srcUV.hostPtr) + y * srcUV.rowPitch, 2 * w),
              0)
        << "chroma row " << y;
  }
  for (int x = 0; x < w; ++x) ASSERT_EQ(sample(dstUV, x, h / 2), 0u) << x;
}

TEST_F(TaskMgr, HalvingAndChromaPassUseEachPlanesOwnRowStep) {
  DmaBuffer src, half, uvSrc, uvDst;
  makeBuffer(src, 40, 6, U16);
  // Only the width is lowered after creation. The row pitch still belongs to 40 samples, so code
  // that steps by width would drift by three samples a row.
  src.width = 37;  // rows of 40 samples carry a frame 37 wide
  makeBuffer(half, 24, 3, U8);
  writeSamples(src, samplesOf(37, 6, [](int x, int y) { return (x + 10u * y) << 8; }));
  EXPECT_EQ(tasks_->yPadDs2(src, half, 1), 0);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 24; ++x) {
      const int c1 = std::min(2 * x + 1, 36);
      // Rows 2y and 2y + 1 hold x + 20y and x + 20y + 10; column 36 stands in for column 37.
      const uint32_t sum = 2 * (2 * x + c1) + 80 * y + 20;
      // The 37 columns make 19 output columns, the rest staying zero. The sources carry their
      // level in the high byte; at x = 18, y = 0 the sum is 2 * 72 + 20 = 164 and the rounded mean
      // is 41.
      const uint32_t expected = x < 19 ? (sum + 2) >> 2 : 0u;
      EXPECT_EQ(sample(half, x, y), expected) << x << "," << y;
    }
  }
  makeBuffer(uvSrc, 10, 3, U8);
  makeBuffer(uvDst, 16, 3, U8);
  writeSamples(uvSrc, samplesOf(10, 3, [](int x, int y) { return 1u + x + 20u * y; }));
  // The target is six samples wider than the source, so columns 10 to 15 must remain zero and a
  // copy that treats the planes as one packed block fails from the second row.
  EXPECT_EQ(tasks_->copyUv(uvSrc, uvDst, 0), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(sample(uvDst, x, y), x < 10 ? 1u + x + 20u * y : 0u) << x << "," << y;
}

}  // namespace
}  // namespace gputest
