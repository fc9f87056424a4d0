// Temporal frames whose GPU work fails, over a driver that fails chosen kernel enqueues and
// queue finishes: the destination luma is the source luma, the call reports the failure, and the
// next frame starts a new sequence that then runs as on a fresh engine.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "opencl_loader.h"
#include "pipeline_fixture.h"
#include "share_frame.h"
#include "tnr_engine.h"

namespace nerktest {
namespace {

template <typename Fn>
Fn driverHook(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(OpenclSymbols::instance().commonLibrary, name));
}

constexpr int32_t kW = 96;
constexpr int32_t kH = 64;

// Which GPU call of the frame fails: the enqueue of a kernel, or the finish after the first
// `finishesToPass` finishes of the frame (0: the wait before the global sum is read; 1: the
// final wait).
struct Fault {
  const char* kernel;
  int finishesToPass;
};

struct Branch {
  const char* what;
  const char* globalThresh;  // Reg_diff_global_thresh_value
  bool sixteenBit;
  std::vector<Fault> faults;
  bool adaptive = false;  // the shipped tuning (noise-adaptive mode) instead of the specified one
};

class GpuFailure : public Pipeline {
 protected:
  void arm(const Fault& f, bool sixteenBit) {
    if (f.kernel != nullptr)
      failEnqueue_(launched(f.kernel, sixteenBit).c_str(), CL_OUT_OF_RESOURCES);
    if (f.finishesToPass >= 0) failFinish_(f.finishesToPass, CL_OUT_OF_RESOURCES);
  }
  void disarm() {
    failEnqueue_(nullptr, CL_SUCCESS);
    failFinish_(-1, CL_SUCCESS);
  }
  // The kernel the engine launches for a step named by its image kernel: the buffer
  // formulation when the engine's planes are plain buffers (the generic family), where the
  // warp's kernel also forms the difference sum (empty for diffSum there) and, in the specified
  // mode, one launch makes the map and either blend (empty for the map's own steps); where the
  // adaptive mode's fused launches run, the one of the two that holds the step. A specified
  // frame after one that took the cut-off blend (cutGuess_) warps and blends in one launch.
  std::string launched(const char* step, bool sixteenBit) const {
    std::string kernel = step;
    if (!engine_->_m_plane_buffers) return kernel;
    const bool adaptWarp =
        kernel == "_kernel_tnr_cellMean" || kernel.rfind("_kernel_tnr_warpDiffAdapt_", 0) == 0;
    const std::string depth = sixteenBit ? "_u16" : "_u8";
    if (engine_->_m_task_mgr->fusedAdaptive()) {
      if (adaptWarp) return "_kernel_tnr_warpCellAdaptBuf" + depth;
      // The map and blend steps run fused on both branches.
      if (kernel.find("Adapt") != std::string::npos) return "_kernel_tnr_mapBlendAdaptBuf" + depth;
    }
    if (kernel == "_kernel_tnr_cellMean") return kernel + "Buf";  // one kernel for both depths
    if (kernel == "_kernel_tnr_diffSum") return "";
    if (!adaptive_ && cutGuess_ &&
        (kernel.rfind("_kernel_tnr_warpBlendDiff_", 0) == 0 ||
         kernel.rfind("_kernel_tnr_weightBlend_", 0) == 0)) {
      return sixteenBit ? "_kernel_tnr_warpCutBlendBuf_u16" : "_kernel_tnr_warpCutBlendBuf_u8";
    }
    if (!adaptive_) {
      if (kernel == "_kernel_tnr_resizeSelect" || kernel == "_kernel_tnr_box9x9") return "";
      if (kernel.rfind("_kernel_tnr_threshBlend_", 0) == 0 ||
          kernel.rfind("_kernel_tnr_weightBlend_", 0) == 0) {
        return sixteenBit ? "_kernel_tnr_finalBlendBuf_u16" : "_kernel_tnr_finalBlendBuf_u8";
      }
    }
    const size_t suffix = kernel.rfind("_u");
    const bool warp = kernel.rfind("_kernel_tnr_warpBlendDiff_", 0) == 0;
    if (suffix != std::string::npos) return kernel.insert(suffix, warp ? "SumBuf" : "Buf");
    return kernel + (sixteenBit ? "Buf_u16" : "Buf_u8");
  }
  bool hooked() {
    failEnqueue_ = driverHook<void (*)(const char*, cl_int)>("nerkTestDriverFailEnqueue");
    failFinish_ = driverHook<void (*)(int, cl_int)>("nerkTestDriverFailFinish");
    return failEnqueue_ != nullptr && failFinish_ != nullptr;
  }
  void (*failEnqueue_)(const char*, cl_int) = nullptr;
  void (*failFinish_)(int, cl_int) = nullptr;
  bool cutGuess_ = false;
};

TEST_F(GpuFailure, FailedGpuStepGivesTheSourceLumaAndRestartsTheSequence) {
  const Branch branches[] = {
      {"threshold-map blend",
       "1000000000",
       true,
       {{"_kernel_tnr_warpBlendDiff_u16", -1},
        {"_kernel_tnr_diffSum", -1},
        {"_kernel_tnr_resizeSelect", -1},
        {"_kernel_tnr_box9x9", -1},
        {"_kernel_tnr_threshBlend_u16", -1},
        {nullptr, 0},
        {nullptr, 1}}},
      {"cut-off blend",
       "0",
       true,
       {{"_kernel_tnr_warpBlendDiff_u16", -1},
        {"_kernel_tnr_diffSum", -1},
        {"_kernel_tnr_weightBlend_u16", -1},
        {nullptr, 0},
        {nullptr, 1}}},
      {"8-bit frames", "1000000000", false, {{"_kernel_tnr_threshBlend_u8", -1}}},
      {"adaptive mode, threshold-map blend",
       "12",
       true,
       {{"_kernel_tnr_warpDiffAdapt_u16", -1},
        {"_kernel_tnr_cellMean", -1},
        {"_kernel_tnr_boxSelectAdapt", -1},
        {"_kernel_tnr_boxAdapt", -1},
        {"_kernel_tnr_blendAdapt_u16", -1},
        {nullptr, 0},
        {nullptr, 1}},
       true},
      {"adaptive mode, 8-bit frames", "12", false, {{"_kernel_tnr_blendAdapt_u8", -1}}, true},
  };
  for (const Branch& b : branches) {
    SCOPED_TRACE(b.what);
    adaptive_ = b.adaptive;
    // The failing frame follows a cut-off frame.
    cutGuess_ = std::strcmp(b.globalThresh, "0") == 0;
    start(kW, kH, "Reg_diff_global_thresh_value", b.globalThresh);
    if (IsSkipped()) return;
    ASSERT_TRUE(hooked()) << "the bound driver is not the fault-injecting test driver";
    // Planes of different pitches and layouts: the fallback copies row by row.
    ShareFrame src(kW, kH, b.sixteenBit, Layout::TwoBuffers, 32);
    ShareFrame dst(kW, kH, b.sixteenBit, Layout::OneBuffer, 8);
    // The specified mode on plain buffers waits once per frame: its first wait is the final one.
    const bool oneWait = engine_->_m_plane_buffers && !b.adaptive;
    for (const Fault& f : b.faults) {
      if (f.kernel != nullptr && launched(f.kernel, b.sixteenBit).empty()) continue;
      if (f.kernel == nullptr && oneWait && f.finishesToPass == 1) continue;
      SCOPED_TRACE(f.kernel != nullptr     ? f.kernel
                   : f.finishesToPass == 0 ? "first finish"
                                           : "final finish");
      TnrInitParam size{kW, kH};
      ASSERT_EQ(engine_->init(&size), 0);
      Path path;
      src.fillBytes(1);
      ASSERT_EQ(run(src, dst, 0, &path), 0);
      src.fillBytes(2);
      ASSERT_EQ(run(src, dst, 1, &path), 0);
      ASSERT_EQ(path, Path::Temporal);

      src.fillBytes(3);
      dst.fill(0xCD);
      arm(f, b.sixteenBit);
      LogCapture cap;
      const int32_t ret = run(src, dst, 2, &path);
      disarm();
      EXPECT_EQ(ret, kTnrGpuFrameFailed);
      EXPECT_EQ(path, Path::Temporal);
      EXPECT_EQ(engine_->_m_report.path, TnrFramePath::GpuFailed);
      EXPECT_NE(engine_->_m_report.codes.gpu, 0);
      expectFrameCopied(src, dst);
      EXPECT_EQ(dst.row(5)[kW * dst.bytes()], 0xCD) << "the row padding is not the frame's";
      EXPECT_TRUE(cap.contains("luma copied from the source"));
      EXPECT_EQ(engine_->_m_last_frame_idx, 2);

      // The next frame is a first frame, and the one after it is filtered exactly as on a
      // sequence that starts there.
      src.fillBytes(4);
      ASSERT_EQ(run(src, dst, 3, &path), 0);
      EXPECT_EQ(path, Path::First);
      EXPECT_EQ(engine_->_m_report.path, TnrFramePath::FirstFrame);
      expectFrameCopied(src, dst);
      src.fillBytes(5);
      ASSERT_EQ(run(src, dst, 4, &path), 0);
      EXPECT_EQ(path, Path::Temporal);
      const std::vector<uint8_t> afterFailure = dst.lumaBytes();

      ASSERT_EQ(engine_->init(&size), 0);
      src.fillBytes(4);
      ASSERT_EQ(run(src, dst, 3, &path), 0);
      src.fillBytes(5);
      ASSERT_EQ(run(src, dst, 4, &path), 0);
      EXPECT_EQ(afterFailure, dst.lumaBytes());
      EXPECT_NE(afterFailure, src.lumaBytes()) << "the frame after the restart was filtered";
    }
  }
}

}  // namespace
}  // namespace nerktest
