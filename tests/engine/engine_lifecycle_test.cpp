/*
 * Drives TnrEngine directly through its life cycle and its bypass copy. Set-up takes two steps:
 * earlyInit reads the tuning and builds the managers, then init makes the buffers for one frame
 * size; unInit gives the buffers back and lateUnInit drops the managers too. The tests judge each
 * step by the engine's fields, the captured log and the share-buffer service's live count. Return
 * code 2 marks a call in the wrong state, 3 a refused argument. The bypass tests work on bare
 * engines and compare plane bytes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine_test_env.h"
#include "log_capture.h"
#include "nerk_share_buffer.h"
#include "share_frame.h"
#include "tnr_engine.h"

namespace {

// Share buffers of an initialised engine with the shipped (adaptive) tuning: ten of the filter,
// two frame counts and two brightness maps.
constexpr int32_t kEngineBuffers = 14;

using nerktest::Layout;
using nerktest::LogCapture;
using nerktest::ShareFrame;
using nerktest::WorkDir;

TEST(EngineEarlyInit, ReadsTuningAndBuildsTheCachePath) {
  WorkDir dir;
  LogCapture cap;
  auto engine = std::make_unique<TnrEngine>();
  std::string config = dir.tuning("Reg_blend_global_ratio_hdr", "0.75");
  TnrCreateParam p{config.c_str(), dir.path.c_str()};
  ASSERT_EQ(engine->earlyInit(&p), 0);
  // Exact comparison is sound here because 0.75 has an exact float representation.
  EXPECT_EQ(engine->_m_tuning.Reg_blend_global_ratio_hdr, 0.75f);
  EXPECT_EQ(engine->_m_tuning.Reg_ocl_kernel_path, dir.path + "/tnr_kernels.bin");
  // The shipped values, with the one the file changed.
  const TnrTuning d = tnrDefaultTuning();
  char values[160];
  // The expected line lists the thresholds and ratios in the order the engine logs them, with the
  // changed HDR ratio fourth. The leading bracket ties the match to the end of the log prefix, so
  // a value missing at the front would not go unnoticed.
  std::snprintf(values, sizeof values, "] %f %f %f %f %f %f %f.\n",
                static_cast<double>(d.Reg_diff_global_thresh_value),
                static_cast<double>(d.Reg_diff_pixel_thresh_value),
                static_cast<double>(d.Reg_blend_global_ratio_sdr), 0.75,
                static_cast<double>(d.Reg_blend_min_cut_off_value),
                static_cast<double>(d.Reg_blend_max_cut_off_value),
                static_cast<double>(d.Reg_blend_skip_cut_off_value));
  EXPECT_TRUE(cap.contains(values)) << values;
  EXPECT_TRUE(cap.contains(">>>>>> tnr_engine.cpp["));
  EXPECT_TRUE(cap.contains("] earlyInit entry  >>>>>>\n"));
  EXPECT_TRUE(cap.contains("] earlyInit exit  <<<<<<\n"));
  EXPECT_TRUE(cap.contains("earlyInit cost: "));
  ASSERT_NE(engine->_m_gpu_mgr, nullptr);
  ASSERT_NE(engine->_m_task_mgr, nullptr);
  // The manager is shared with the task manager.
  EXPECT_EQ(engine->_m_gpu_mgr.use_count(), 2);
}

TEST(EngineEarlyInit, MissingParametersAndRefusedCacheNames) {
  WorkDir dir;
  {
    LogCapture cap;
    TnrEngine e;
    EXPECT_EQ(e.earlyInit(nullptr), 3);
    EXPECT_TRUE(cap.contains("][earlyInit] parameter for creation is null, please check!"));
    EXPECT_FALSE(cap.contains("earlyInit exit"));
    // The refusal comes before any manager is built, so a refused engine stays as it was
    // constructed.
    EXPECT_EQ(e._m_gpu_mgr, nullptr);
  }
  {
    TnrEngine e;
    std::string config = dir.tuning();
    // The work directory is required, unlike the tuning file, whose absence is accepted in the
    // next block.
    TnrCreateParam p{config.c_str(), nullptr};
    EXPECT_EQ(e.earlyInit(&p), 3);
    EXPECT_EQ(e._m_gpu_mgr, nullptr);
  }
  {
    // No tuning file at all: built-in defaults, a warning, and the engine still comes up.
    LogCapture cap;
    TnrEngine e;
    TnrCreateParam p{nullptr, dir.path.c_str()};
    EXPECT_EQ(e.earlyInit(&p), 0);
    EXPECT_EQ(e._m_tuning.Reg_diff_global_thresh_value,
              tnrDefaultTuning().Reg_diff_global_thresh_value);
    EXPECT_TRUE(cap.contains("no tuning file given"));
  }
  {
    // A cache name that would leave the work directory: no cache file is used.
    TnrEngine e;
    std::string config = dir.tuning("Reg_ocl_kernel_path", "../escape.bin");
    TnrCreateParam p{config.c_str(), dir.path.c_str()};
    EXPECT_EQ(e.earlyInit(&p), 0);
    EXPECT_EQ(e._m_tuning.Reg_ocl_kernel_path, "");
    struct stat st {};
    // The name would resolve to the parent of the work directory; stat has to fail there, which
    // shows that nothing was written outside.
    EXPECT_NE(::stat((dir.path + "/../escape.bin").c_str(), &st), 0);
  }
}

TEST(EngineInit, RefusesWithoutParamManagersOrValidSize) {
  WorkDir dir;
  // This engine never ran earlyInit, so it has no managers and even a valid size gives 2.
  TnrEngine bare;
  TnrInitParam size{64, 32};
  EXPECT_EQ(bare.init(&size), 2) << "init without managers";
  EXPECT_EQ(bare.unInit(), 2);

  auto engine = nerktest::earlyEngine(dir);
  LogCapture cap;
  EXPECT_EQ(engine->init(nullptr), 3);
  EXPECT_TRUE(cap.contains("][init] parameter for initialization is null, please check!"));
  // Each entry has one bad dimension and one good one, so neither check can hide behind the other:
  // zero, negative, one sample wide, one sample high, and too wide.
  for (TnrInitParam bad : {TnrInitParam{0, 32}, TnrInitParam{64, -2}, TnrInitParam{1, 32},
                           TnrInitParam{64, 1}, TnrInitParam{32761, 32}}) {
    EXPECT_EQ(engine->init(&bad), 3) << bad.width << " x " << bad.height;
  }
  EXPECT_FALSE(engine->_m_inited);
}

// A frame size w x h and the aligned size wa x ha expected from init. In the cases below the
// aligned size is the next multiple of 4, so 259 x 131 gives 260 x 132, and the halved and
// quartered planes divide evenly.
struct SizeCase {
  int32_t w, h, wa, ha;
};

class EngineSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(EngineSizes, ObjectsFollowTheFrameSize) {
  const SizeCase c = GetParam();
  for (bool adaptive : {false, true}) {
    SCOPED_TRACE(adaptive ? "adaptive mode" : "specified mode");
    WorkDir dir;
    auto engine = std::make_unique<TnrEngine>();
    // The third argument switches the tuning to the specified mode, so it is the inverse of
    // adaptive.
    const std::string config = dir.tuning("", "", !adaptive);
    TnrCreateParam cp{config.c_str(), dir.path.c_str()};
    ASSERT_EQ(engine->earlyInit(&cp), 0);
    NERK_REQUIRE_ENGINE_GPU(engine);
    TnrInitParam size{c.w, c.h};
    ASSERT_EQ(engine->init(&size), 0);
    TnrEngine& e = *engine;
    EXPECT_EQ(e._m_aligned_width, c.wa);
    EXPECT_EQ(e._m_aligned_height, c.ha);
    auto dims = [](const DmaObject& o) { return std::make_pair(o.width, o.height); };
    using P = std::pair<int32_t, int32_t>;
    // The blend results keep the frame's own size, while the planes of the analysis steps follow
    // the aligned one. For 259 x 131 the blend is 259 x 131, the weight 260 x 132, the flow 130 x
    // 66 and the threshold map 65 x 33.
    for (const DmaImage& b : e._m_blend_y) {
      EXPECT_EQ(dims(b), P(c.w, c.h));
      EXPECT_EQ(b.dataType, UNORM16);
    }
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(dims(e._m_ds_y[i]), P(c.wa / 2, c.ha / 2));
      EXPECT_EQ(e._m_ds_y_view[i].format, 9u);
      // The view must alias the image's own memory with the same row pitch; a view of other memory
      // would leave the flow and the kernels working on different data.
      EXPECT_EQ(e._m_ds_y_view[i].data[0], e._m_ds_y[i].hostPtr);
      EXPECT_EQ(e._m_ds_y_view[i].stride[0], e._m_ds_y[i].rowPitch);
    }
    EXPECT_EQ(dims(e._m_flow_x), P(c.wa / 2, c.ha / 2));
    EXPECT_EQ(dims(e._m_flow_y), P(c.wa / 2, c.ha / 2));
    EXPECT_EQ(e._m_flow_x.dataType, F32);
    EXPECT_EQ(e._m_flow_y_view.format, 25u);
    EXPECT_EQ(e._m_flow_y_view.width, c.wa / 2);
    EXPECT_EQ(e._m_flow_y_view.data[0], e._m_flow_y.hostPtr);
    EXPECT_EQ(dims(e._m_weight), P(c.wa, c.ha));
    EXPECT_EQ(dims(e._m_thresh), P(c.wa / 4, c.ha / 4));
    EXPECT_EQ(dims(e._m_thresh_box), P(c.wa / 4, c.ha / 4));
    if (adaptive) {
      // Signed differences; two partial sums per work-item of eight 4 x 4 cells, and the two
      // words of the fused launches' decision.
      EXPECT_EQ(e._m_weight.dataType, SNORM16);
      // Adding 7 rounds the cells of a row up to whole work-items. For 260 x 132 there are 65
      // cells across, giving 9 items in each of 33 rows, 297 in all, so the buffer holds 2 * 297 +
      // 2 = 596 floats.
      const int32_t items = ((c.wa / 4 + 7) / 8) * (c.ha / 4);
      EXPECT_EQ(dims(e._m_diff_sum), P(2 * items + 2, 1));
      EXPECT_EQ(e._m_diff_sum.dataType, F32);
      for (const DmaImage& n : e._m_count) {
        EXPECT_EQ(dims(n), P(c.w, c.h));
        EXPECT_EQ(n.dataType, UNORM16);
      }
      EXPECT_EQ(dims(e._m_offset), P(c.wa / 4, c.ha / 4));
      EXPECT_EQ(dims(e._m_offset_box), P(c.wa / 4, c.ha / 4));
      EXPECT_EQ(e._m_offset_box.dataType, SNORM16);
    } else {
      EXPECT_EQ(e._m_weight.dataType, UNORM16);
      // In this mode the buffer is two words whatever the frame size.
      EXPECT_EQ(dims(e._m_diff_sum), P(2, 1));
      EXPECT_EQ(e._m_diff_sum.dataType, U32);
      EXPECT_EQ(e._m_count[0].mem(), nullptr);
    }
    EXPECT_EQ(e._m_dis.inputWidth, c.wa / 2);
    EXPECT_EQ(e._m_dis.inputHeight, c.ha / 2);
    EXPECT_EQ(e._m_dis.gradientDescentIterations, 12);
    EXPECT_EQ(e._m_dis.refinementIterations, 0);
    EXPECT_FALSE(e._m_dis.useSpatialPropagation);
    // Both counters at -1 mean that no frame has been taken yet; the first frame moves the count
    // to 0.
    EXPECT_EQ(e._m_frame_count, -1);
    EXPECT_EQ(e._m_last_frame_idx, -1);
    // init prepares for 16-bit frames, hence the UNORM16 types above; an 8-bit frame makes the
    // engine switch later.
    EXPECT_EQ(e._m_u16_mode, 1);
    // PoCL is neither Mali nor Adreno: objects over host memory.
    EXPECT_EQ(e._m_gpu_mgr->getContext("")->deviceInfo.gpuType, GpuType::Other);
    EXPECT_EQ(e._m_mem_flags, uint64_t{CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR});
    EXPECT_EQ(e._m_blend_y[0].memFlags, e._m_mem_flags);
    EXPECT_NE(e._m_weight.mem(), nullptr);
    // The ten common buffers are two blend results, two halved lumas, two flow planes, the weight,
    // the threshold map, its box-filtered form and the difference sum.
    EXPECT_EQ(nerkShareBufLiveCount(e._m_allocator.handle), adaptive ? kEngineBuffers : 10);
  }
}

// The sizes cover no rounding, rounding of the height alone, and rounding of both dimensions from
// odd values.
INSTANTIATE_TEST_SUITE_P(Sizes, EngineSizes,
                         ::testing::Values(SizeCase{1920, 1080, 1920, 1080},
                                           SizeCase{1000, 750, 1000, 752},
                                           SizeCase{259, 131, 260, 132}));

TEST(EngineInit, ReinitAndUninitGiveEveryBufferBack) {
  WorkDir dir;
  auto engine = nerktest::earlyEngine(dir);
  NERK_REQUIRE_ENGINE_GPU(engine);
  // Kept apart from the engine because the last check asks about the handle after the engine is
  // destroyed.
  void* handle = engine->_m_allocator.handle;
  TnrInitParam a{1920, 1080}, b{1000, 750};
  ASSERT_EQ(engine->init(&a), 0);
  // A second init without unInit releases the first set before making the new one.
  ASSERT_EQ(engine->init(&b), 0);
  EXPECT_EQ(nerkShareBufLiveCount(handle), kEngineBuffers);
  EXPECT_EQ(engine->_m_blend_y[1].width, 1000);
  // Half of the aligned height 752, not of 750, which would give 375.
  EXPECT_EQ(engine->_m_dis.inputHeight, 376);
  EXPECT_EQ(engine->unInit(), 0);
  EXPECT_EQ(nerkShareBufLiveCount(handle), 0);
  EXPECT_EQ(engine->_m_dis.levelCount, 0);
  EXPECT_EQ(engine->unInit(), 0) << "second unInit";
  // Leaves a full set of buffers alive, so that the destructor has to release them without an
  // unInit before it.
  ASSERT_EQ(engine->init(&a), 0);
  EXPECT_EQ(nerkShareBufLiveCount(handle), kEngineBuffers);
  engine.reset();
  EXPECT_EQ(nerkShareBufLiveCount(handle), -1) << "allocation handle not given back";
}

TEST(EngineInit, FailedAllocationIsReportedAndRecoverable) {
  WorkDir dir;
  auto engine = nerktest::earlyEngine(dir);
  NERK_REQUIRE_ENGINE_GPU(engine);
  LogCapture cap;
  TnrInitParam size{64, 48};
  // Makes an allocation fail partway through the set, so init has buffers to clean up when it
  // gives up.
  nerkShareBufFailAfter(3);
  // EXPECT rather than ASSERT matters here: an early return would skip the reset below and leave
  // the injected failure armed for later tests.
  EXPECT_EQ(engine->init(&size), -ENOMEM);
  nerkShareBufFailAfter(-1);
  EXPECT_TRUE(cap.contains("][init] createBuffer failed, ret = -12."));
  EXPECT_FALSE(engine->_m_inited);
  ShareFrame src(64, 48, true, Layout::TwoBuffers), dst(64, 48, true, Layout::TwoBuffers);
  TnrProcessParam pp{0, {}, 1};
  EXPECT_EQ(engine->process(&src.img, &pp, &dst.img), 2) << "process on a failed init";
  EXPECT_EQ(engine->init(&size), 0);
  // An exact count also shows that the failed init gave its partial set back; leftovers would
  // raise the number.
  EXPECT_EQ(nerkShareBufLiveCount(engine->_m_allocator.handle), kEngineBuffers);
  EXPECT_EQ(engine->process(&src.img, &pp, &dst.img), 0);
}

TEST(EngineLateUnInit, DropsTheManagersAndRefusesFurtherWork) {
  WorkDir dir;
  auto engine = nerktest::earlyEngine(dir);
  NERK_REQUIRE_ENGINE_GPU(engine);
  TnrInitParam size{64, 48};
  ASSERT_EQ(engine->init(&size), 0);
  // A weak pointer watches the manager without owning it. It expires only once the engine and the
  // task manager have both let go of their shares.
  std::weak_ptr<GpuMgr> mgr = engine->_m_gpu_mgr;
  EXPECT_EQ(engine->lateUnInit(), 0);
  EXPECT_TRUE(mgr.expired());
  // lateUnInit releases the buffers itself, with no unInit before it. The count is 0 and not -1,
  // so the allocation handle outlives this call.
  EXPECT_EQ(nerkShareBufLiveCount(engine->_m_allocator.handle), 0);
  EXPECT_EQ(engine->init(&size), 2);
  ShareFrame src(64, 48, true, Layout::TwoBuffers), dst(64, 48, true, Layout::TwoBuffers);
  TnrProcessParam pp{0, {}, 1};
  EXPECT_EQ(engine->process(&src.img, &pp, &dst.img), 2);
}

TEST(EngineBypass, CopiesBothPlanesAndLeavesTheSequenceAlone) {
  for (Layout layout : {Layout::OneBuffer, Layout::TwoBuffers}) {
    SCOPED_TRACE(layout == Layout::OneBuffer ? "one buffer" : "two buffers");
    TnrEngine engine;  // bypass needs no initialisation
    // Arbitrary values that a fresh engine would not hold, so any reset or step of the sequence by
    // bypass shows.
    engine._m_frame_count = 4;
    engine._m_last_frame_idx = 7;
    ShareFrame src(48, 20, true, layout, 32, 2), dst(48, 20, true, layout, 32, 2);
    src.fillBytes(5);
    dst.fill(0xEE);
    LogCapture cap;
    TnrProcessParam pp{1, {}, 9};
    ASSERT_EQ(engine.bypass(&src.img, &pp, &dst.img), 0);
    // Source and destination share pitch and spare rows here, so the whole planes match, padding
    // included.
    EXPECT_EQ(dst.lumaBytes(), src.lumaBytes());
    EXPECT_EQ(dst.chromaBytes(), src.chromaBytes());
    EXPECT_EQ(engine._m_frame_count, 4);
    EXPECT_EQ(engine._m_last_frame_idx, 7);
    EXPECT_TRUE(cap.contains("][bypass] tev bypass process"));
    EXPECT_TRUE(cap.contains("bypass cost: "));
    EXPECT_FALSE(cap.contains("bypass entry"));
  }
}

// A plane of the source's pitch gets a plain copy of its bytes, padding included; a plane of
// another pitch gets the frame row by row, each side at its own pitch, and keeps its padding;
// planes that cannot take the frame are refused untouched.
TEST(EngineBypass, CopiesRowsWhereThePitchesDiffer) {
  struct Case {
    const char* what;
    Layout layout;
    int32_t pad, uvPad, rowsPad;
  };
  // The source: 48 x 20 16-bit, rows padded by 32 bytes, two spare rows per plane.
  const Case cases[] = {
      {"no padding", Layout::TwoBuffers, 0, 0, 0},
      {"wider rows, one buffer", Layout::OneBuffer, 96, 96, 0},
      {"chroma pitch of its own", Layout::TwoBuffers, 32, 0, 2},
      {"chroma pitch of its own, one buffer", Layout::OneBuffer, 32, 64, 2},
      {"fewer spare rows than the source", Layout::TwoBuffers, 32, 32, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TnrEngine engine;
    ShareFrame src(48, 20, true, Layout::TwoBuffers, 32, 2);
    // The constructor takes the spare rows before the chroma padding, the reverse of the order in
    // Case. Where only the chroma pitch differs from the source's 128 bytes, one call copies the
    // luma whole and the chroma row by row.
    ShareFrame dst(48, 20, true, c.layout, c.pad, c.rowsPad, c.uvPad);
    src.fillBytes(7);
    dst.fill(0xEE);
    TnrProcessParam pp{1, {}, 3};
    ASSERT_EQ(engine.bypass(&src.img, &pp, &dst.img), 0);
    auto expectPlane = [](const char* plane, const std::vector<uint8_t>& s, int32_t srcPitch,
                          const std::vector<uint8_t>& d, int32_t dstPitch, int32_t rows) {
      SCOPED_TRACE(plane);
      if (srcPitch == dstPitch) {
        // The destination may be shorter than the source but not longer. With one spare row its
        // luma is 128 * 21 = 2688 bytes, compared with the first 2688 of the source's 2816.
        EXPECT_EQ(d, std::vector<uint8_t>(s.begin(), s.begin() + d.size()));
        return;
      }
      for (size_t i = 0; i < d.size(); ++i) {
        const size_t y = i / dstPitch, x = i % dstPitch;
        // A row holds 96 bytes in either plane: 48 luma samples, or 24 chroma pairs, of 16 bits.
        // At a destination pitch of 192, byte 200 is row 1, byte 8, and must equal source byte 1 *
        // 128 + 8 = 136; padding and spare rows must still hold the fill.
        const bool sample = y < static_cast<size_t>(rows) && x < 96;
        ASSERT_EQ(d[i], sample ? s[y * srcPitch + x] : 0xEE) << "row " << y << " byte " << x;
      }
    };
    expectPlane("luma", src.lumaBytes(), src.pitch(), dst.lumaBytes(), dst.pitch(), 20);
    expectPlane("chroma", src.chromaBytes(), src.uvPitch(), dst.chromaBytes(), dst.uvPitch(), 10);
  }

  TnrEngine engine;
  ShareFrame src(48, 20, true, Layout::TwoBuffers, 32, 2);
  ShareFrame dst(48, 20, true, Layout::TwoBuffers, 16);
  ShareFrame eight(48, 20, false, Layout::TwoBuffers, 16);
  src.fillBytes(2);
  struct Refusal {
    const char* what;
    // A changed copy of a frame's descriptor. It still points at the planes of dst or eight, so a
    // stray write would show in their bytes.
    TnrImage d;
    const char* message;
  };
  TnrImage narrowRows = dst.img;
  narrowRows.sizeUV = 95 * 10;  // a chroma pitch of 95 bytes holds no 96-byte row
  TnrImage narrower = dst.img;
  narrower.width = 46;
  TnrImage lower = dst.img;
  lower.height = 18;
  TnrImage eightBit = eight.img;
  eightBit.sizeY = 112 * 20;  // the 16-bit frame's pitch, other than the source's
  TnrImage moreRows = dst.img;
  moreRows.sizeY = 128 * 23;  // the source's pitch, one spare row more than the source has
  // Size and row count grow together to keep the pitch at 2944 / 23 = 128; only the total then
  // exceeds the source's 2816 bytes.
  moreRows.rowsY = 23;
  const Refusal refusals[] = {
      {"more bytes than the source's plane at its pitch", moreRows,
       "bypass plane sizes are invalid (src 2816/1536, dst 2944/1120)"},
      {"chroma rows too short", narrowRows,
       "bypass: dst chroma pitch 95 (sizeUV 950, rowsUV 10) holds no row of 48 16-bit samples"},
      {"other width", narrower, "bypass: src 48 x 20 and dst 46 x 20 frames differ"},
      {"other height", lower, "bypass: src 48 x 20 and dst 48 x 18 frames differ"},
      {"other format", eightBit, "bypass: src format 0x2001 and dst format 0x11 differ"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    dst.fill(0xEE);
    eight.fill(0xEE);
    LogCapture cap;
    TnrProcessParam pp{1, {}, 3};
    TnrImage d = r.d;
    EXPECT_EQ(engine.bypass(&src.img, &pp, &d), 3);
    EXPECT_TRUE(cap.contains(r.message)) << r.message;
    // Both planes are checked whichever one was at fault: a bad chroma plane must stop the luma
    // copy as well, so all checks come before the first write.
    EXPECT_EQ(dst.lumaBytes(), std::vector<uint8_t>(dst.img.sizeY, 0xEE));
    EXPECT_EQ(dst.chromaBytes(), std::vector<uint8_t>(dst.img.sizeUV, 0xEE));
    EXPECT_EQ(eight.lumaBytes(), std::vector<uint8_t>(eight.img.sizeY, 0xEE));
  }
}

TEST(EngineBypass, SizesAndMissingPlanes) {
  TnrEngine engine;
  ShareFrame src(16, 8, false, Layout::TwoBuffers), dst(16, 8, false, Layout::TwoBuffers);
  src.fill(0x11);
  dst.fill(0x22);
  TnrProcessParam pp{1, {}, 0};
  // sizeY 0: no luma copied, the chroma still is.
  TnrImage noLuma = dst.img;
  // Only the descriptor changes; the copy still shares its planes with dst, which is where the
  // result is read.
  noLuma.sizeY = 0;
  EXPECT_EQ(engine.bypass(&src.img, &pp, &noLuma), 0);
  EXPECT_EQ(dst.luma(0, 0), 0x22u);
  EXPECT_EQ(dst.chromaBytes(), src.chromaBytes());

  dst.fill(0x22);
  // Capture starts after the successful call, so the check below for a missing cost line covers
  // the refused calls alone.
  LogCapture cap;
  TnrImage bigger = dst.img;
  bigger.sizeUV = src.img.sizeUV + 1;  // more than the source holds
  EXPECT_EQ(engine.bypass(&src.img, &pp, &bigger), 3);
  EXPECT_TRUE(cap.contains("bypass plane sizes are invalid"));
  TnrImage noPlane = src.img;
  noPlane.planeUV = nullptr;
  EXPECT_EQ(engine.bypass(&noPlane, &pp, &dst.img), 3);
  EXPECT_TRUE(cap.contains("][bypass] src/dst buffer for process is invalid, please check!"));
  EXPECT_EQ(engine.bypass(nullptr, &pp, &dst.img), 3);
  EXPECT_TRUE(cap.contains("][bypass] input paramters for process is invalid, please check!"));
  EXPECT_FALSE(cap.contains("bypass cost"));
  // The refill value is still there after all three refusals.
  EXPECT_EQ(dst.luma(3, 3), 0x22u);
}

}  // namespace
