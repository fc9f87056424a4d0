// Heap allocations of libnerk_tnr.so in a camera frame loop: once a handle has processed the
// first frames of its size, its own code must not allocate again, whatever the depth, the final
// blend, a sequence restart or a bypass frame. The program interposes malloc (alloc_counter.h)
// and charges each allocation to the library when the first frame outside the C and C++
// runtimes on its call stack lies in libnerk_tnr.so; the OpenCL driver's allocations (for the
// per-frame plane wrappers and the kernel enqueues the library asks of it) are counted apart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "frame_convert.h"
#include "nerk_log_platform.h"
#include "nerk_tnr.h"
#include "share_frame.h"
#include "synth.h"

namespace {

constexpr const char* kLibrary = "libnerk_tnr.so";
constexpr int kClipFrames = 6;
constexpr int kWarmupFrames = 4;
constexpr int kCountedFrames = 60;

// The library's log lines go nowhere while it lives (its standard-output echo to /dev/null, its
// log lines to a sink that drops them): the frame loop would print thousands of lines.
class QuietLog {
 public:
  QuietLog() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      close(null);
    }
    nerkLogSetSink([](int, const char*, const char*, void*) {}, nullptr);
  }
  ~QuietLog() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
    nerkLogSetSink(nullptr, nullptr);
  }
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;

 private:
  int saved_ = -1;
};

// The distinct call stacks of the library's latest `count` allocations (up to 256), for the
// failure message.
std::string ownSites(uint64_t count) {
  std::vector<alloc_counter::Site> sites(count < 256 ? static_cast<size_t>(count) : 256);
  sites.resize(alloc_counter::ownSites(sites.data(), sites.size()));
  std::set<std::string> distinct;
  for (const alloc_counter::Site& s : sites) {
    char text[2048];
    alloc_counter::describeSite(s, text, sizeof text);
    distinct.insert(text);
  }
  std::string out;
  for (const std::string& s : distinct) out += "  at:\n" + s;
  return out;
}

struct Case {
  int width, height, bits;
  bool cutOff;            // the tuning forces the cut-off blend, else the threshold map
  bool adaptive = false;  // the noise-adaptive mode
};

std::string caseName(const testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  return std::to_string(c.width) + "x" + std::to_string(c.height) + "_" + std::to_string(c.bits) +
         "bit_" + (c.cutOff ? "cutoff" : "threshmap") + (c.adaptive ? "_adaptive" : "");
}

class SteadyAlloc : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const Case& c = GetParam();
    char dirTemplate[] = "/tmp/nerk_steady_alloc_XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    dir_ = dirTemplate;
    config_ = dir_ + "/tuning.xml";
    // A global threshold below every difference always takes the cut-off blend, one above
    // every difference always the threshold map. In the adaptive mode the global threshold is
    // a multiple of the noise sigma that the spread of the differences (at least the noise of
    // the current frame) exceeds at 1, and that this clip's differences stay below at 30.
    const std::string adaptiveKeys =
        std::string(
            "  <Reg_adapt_enable>1</Reg_adapt_enable>\n"
            "  <Reg_adapt_global_thresh_sigma>") +
        (c.cutOff ? "1.0" : "30.0") +
        "</Reg_adapt_global_thresh_sigma>\n"
        "  <Reg_adapt_pixel_thresh_sigma>2.0</Reg_adapt_pixel_thresh_sigma>\n"
        "  <Reg_adapt_min_cut_off_sigma>0.0</Reg_adapt_min_cut_off_sigma>\n"
        "  <Reg_adapt_max_cut_off_sigma>6.0</Reg_adapt_max_cut_off_sigma>\n"
        "  <Reg_adapt_skip_cut_off_sigma>4.0</Reg_adapt_skip_cut_off_sigma>\n"
        "  <Reg_adapt_sigma_smoothing>0.3</Reg_adapt_sigma_smoothing>\n"
        "  <Reg_adapt_sigma_floor>0.25</Reg_adapt_sigma_floor>\n"
        "  <Reg_adapt_motion_tolerance>0.5</Reg_adapt_motion_tolerance>\n"
        "  <Reg_adapt_frame_count_max>8.0</Reg_adapt_frame_count_max>\n"
        "  <Reg_adapt_brightness_enable>1</Reg_adapt_brightness_enable>\n"
        "  <Reg_adapt_weight_low>0.1</Reg_adapt_weight_low>\n";
    FILE* f = std::fopen(config_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f,
                 "<TNR_CONFIG>\n"
                 "  <Reg_diff_global_thresh_value>%s</Reg_diff_global_thresh_value>\n"
                 "  <Reg_diff_pixel_thresh_value>12.0</Reg_diff_pixel_thresh_value>\n"
                 "  <Reg_blend_global_ratio_sdr>0.85</Reg_blend_global_ratio_sdr>\n"
                 "  <Reg_blend_global_ratio_hdr>0.85</Reg_blend_global_ratio_hdr>\n"
                 "  <Reg_blend_min_cut_off_value>0.0</Reg_blend_min_cut_off_value>\n"
                 "  <Reg_blend_max_cut_off_value>24.0</Reg_blend_max_cut_off_value>\n"
                 "  <Reg_blend_skip_cut_off_value>20.0</Reg_blend_skip_cut_off_value>\n"
                 "%s"
                 "  <Reg_ocl_kernel_path>tnr_kernels.bin</Reg_ocl_kernel_path>\n"
                 "</TNR_CONFIG>\n",
                 c.cutOff ? "-1.0" : "1000000.0", c.adaptive ? adaptiveKeys.c_str() : "");
    ASSERT_EQ(std::fclose(f), 0);

    nerktool::SynthParams p;
    p.width = c.width;
    p.height = c.height;
    p.frames = kClipFrames;
    p.bitDepth = c.bits;
    nerktool::SynthClip clip;
    std::string err;
    ASSERT_TRUE(clip.configure(p, err)) << err;
    nerktool::ShareGeometry g;
    g.width = c.width;
    g.height = c.height;
    g.wide = c.bits > 8;
    nerktool::PlanarFrame clean, noisy;
    nerktool::SemiPlanarFrame sp;
    for (int i = 0; i < kClipFrames; ++i) {
      clip.clean(i, clean);
      clip.noisy(i, clean, noisy);
      ASSERT_TRUE(nerktool::planarToSemiPlanar(noisy, g.wide, sp, err)) << err;
      auto frame = nerktool::ShareFrame::create(alloc_, g, nerktool::ShareLayout::OneBuffer, err);
      ASSERT_NE(frame, nullptr) << err;
      ASSERT_TRUE(frame->store(sp, err)) << err;
      src_.push_back(std::move(frame));
    }
    dst_ = nerktool::ShareFrame::create(alloc_, g, nerktool::ShareLayout::OneBuffer, err);
    ASSERT_NE(dst_, nullptr) << err;

    QuietLog quiet;
    const TnrCreateParam create{config_.c_str(), dir_.c_str()};
    handle_ = nerkTnrCreate(&create);
    if (handle_ == nullptr) GTEST_SKIP() << "no OpenCL device for the library";
    const TnrInitParam init{c.width, c.height};
    ASSERT_EQ(nerkTnrInit(handle_, &init), 0);
  }

  void TearDown() override {
    if (handle_ != nullptr) {
      QuietLog quiet;
      nerkTnrUninit(handle_);
      nerkTnrDestroy(handle_);
    }
    src_.clear();
    dst_.reset();
    if (!dir_.empty()) {
      std::remove(config_.c_str());
      // The program cache the handle wrote.
      std::remove((dir_ + "/tnr_kernels.bin").c_str());
      rmdir(dir_.c_str());
    }
  }

  // One call; the clip plays forwards and backwards so that it stays temporal.
  int32_t process(int frameIndex, bool bypass) {
    const int period = 2 * (kClipFrames - 1);
    const int k = frameIndex % period;
    const TnrImage* src = &src_[static_cast<size_t>(k < kClipFrames ? k : period - k)]->image();
    TnrProcessParam param{};
    param.frameIndex = frameIndex;
    param.bypass = bypass ? 1 : 0;
    return nerkTnrProcess(handle_, src, &param, dst_->imagePtr());
  }

  std::string dir_, config_;
  nerktool::ShareAllocator alloc_;
  std::vector<std::unique_ptr<nerktool::ShareFrame>> src_;
  std::unique_ptr<nerktool::ShareFrame> dst_;
  TnrHandle* handle_ = nullptr;
};

TEST_P(SteadyAlloc, TheLibraryAllocatesNothingAfterTheFirstFramesOfASize) {
  int index = 0;
  // Frames [index, index + n) in order; the first non-zero status (with its frame), else 0.
  auto run = [&](int n, int& failedFrame) {
    for (int i = 0; i < n; ++i, ++index) {
      if (int32_t ret = process(index, false)) {
        failedFrame = index;
        return ret;
      }
    }
    return 0;
  };
  // Assertions are made outside the quiet scopes, where their messages can be read.
  int failedFrame = -1;
  {
    QuietLog quiet;
    ASSERT_EQ(run(kWarmupFrames, failedFrame), 0) << "frame " << failedFrame;
  }
  // Everything the library binds at run time (the memory pool, the driver) is loaded now.
  alloc_counter::attributeTo(kLibrary);

  // The counter sees the library's own allocations: a new initialisation makes its buffers.
  const uint64_t ownBeforeInit = alloc_counter::own().calls;
  int32_t uninit = -1, reinit = -1, warm = -1;
  {
    QuietLog quiet;
    uninit = nerkTnrUninit(handle_);
    const TnrInitParam init{GetParam().width, GetParam().height};
    reinit = nerkTnrInit(handle_, &init);
    warm = run(kWarmupFrames, failedFrame);
  }
  ASSERT_EQ(uninit, 0);
  ASSERT_EQ(reinit, 0);
  ASSERT_GT(alloc_counter::own().calls, ownBeforeInit) << "the library's allocations are not seen";
  ASSERT_EQ(warm, 0) << "frame " << failedFrame;

  int restarts = 0, bypasses = 0;
  int32_t status = 0;
  alloc_counter::Counts own0, own1, other0, other1;
  {
    QuietLog quiet;
    own0 = alloc_counter::own();
    other0 = alloc_counter::other();
    for (int i = 0; i < kCountedFrames && status == 0; ++i, ++index) {
      if (i % 25 == 24) {
        // A gap in the frame indices starts a new sequence: the first-frame path.
        index += 2;
        ++restarts;
      }
      if (i % 20 == 10) {
        // A bypass copy of the frame the next call processes.
        status = process(index, true);
        ++bypasses;
      }
      if (status == 0) status = process(index, false);
      if (status != 0) failedFrame = index;
    }
    own1 = alloc_counter::own();
    other1 = alloc_counter::other();
  }
  ASSERT_EQ(status, 0) << "frame " << failedFrame;
  ASSERT_GT(restarts, 0);
  ASSERT_GT(bypasses, 0);
  EXPECT_EQ(own1.calls - own0.calls, 0u)
      << (own1.calls - own0.calls) << " allocations (" << (own1.bytes - own0.bytes)
      << " bytes) by the library in " << kCountedFrames << " frames\n"
      << ownSites(own1.calls - own0.calls);
  // The driver allocates for the plane wrappers of every frame: the counter is running.
  EXPECT_GT(other1.calls - other0.calls, static_cast<uint64_t>(kCountedFrames));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SteadyAlloc,
    testing::Values(Case{640, 360, 8, false}, Case{640, 360, 8, true}, Case{640, 360, 16, false},
                    Case{640, 360, 16, true}, Case{1282, 722, 8, false}, Case{1282, 722, 8, true},
                    Case{1282, 722, 16, false}, Case{1282, 722, 16, true},
                    Case{640, 360, 8, false, true}, Case{640, 360, 16, true, true},
                    Case{1282, 722, 8, true, true}, Case{1282, 722, 16, false, true}),
    caseName);

}  // namespace
