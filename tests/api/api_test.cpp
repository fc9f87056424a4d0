/*
 * Checks the return codes of the C API, its log lines and the release of its share buffers.
 * Handles come from nerkTnrCreate, or from calloc where one without an engine is wanted, and go
 * through init, process, uninit and destroy while a LogCapture gathers the messages. The codes
 * expected are 0 for success, 2 for an engine whose early init failed, 3 for missing arguments, 5
 * for a handle without an engine and 8 for an exception. The life cycle test needs an OpenCL
 * context and is skipped where there is none.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine_test_env.h"
#include "hux_error.h"
#include "log_capture.h"
#include "nerk_share_buffer.h"
#include "nerk_tnr.h"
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

TnrEngine* engineOf(TnrHandle* h) { return static_cast<TnrEngine*>(h->engine); }

TEST(Api, VersionAndRecordLayout) {
  TnrVersion v = nerkTnrGetVersion();
  EXPECT_EQ(v.major, 1);
  EXPECT_EQ(v.minor, 0);
  EXPECT_EQ(v.patch, 0);
  EXPECT_EQ(v.build, 7);
  EXPECT_STREQ(v.versionString, "TNR_1.0.0.7");
  EXPECT_STREQ(v.buildDate, "Apr 13 2026");
  EXPECT_EQ(offsetof(TnrVersion, build), 12u);
  // Room for two pointers of 8 bytes each, so this value holds on 64-bit targets.
  EXPECT_EQ(sizeof(TnrCreateParam), 16u);
  EXPECT_EQ(sizeof(TnrInitParam), 8u);
  EXPECT_EQ(sizeof(TnrProcessParam), 8u);
  EXPECT_EQ(offsetof(TnrImage, width), 4u);
  EXPECT_EQ(offsetof(TnrImage, height), 8u);
}

TEST(Api, CreateWithoutParamStillGivesAHandle) {
  LogCapture cap;
  TnrHandle* h = nerkTnrCreate(nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->engine, nullptr);
  const uint8_t zero[8] = {};
  EXPECT_EQ(std::memcmp(h->reserved, zero, 8), 0);
  auto lines = cap.lines();
  // -1 stands for not found. The order matters: earlyInit logs its reason first, and nerkTnrCreate
  // reports the failure after it.
  int created = -1, failed = -1;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    if (lines[i].text.find("][earlyInit] parameter for creation is null, please check!") !=
        std::string::npos)
      created = i;
    if (lines[i].text.find("][nerkTnrCreate] Tnr earlyInit failed, ret = 3") != std::string::npos)
      failed = i;
  }
  ASSERT_GE(created, 0);
  EXPECT_GT(failed, created);
  EXPECT_TRUE(cap.contains(">>>>>> [nerk_tnr.cpp: "));
  EXPECT_TRUE(cap.contains("] [nerkTnrCreate] entry  >>>>>>"));
  EXPECT_TRUE(cap.contains("] [nerkTnrCreate] exit  <<<<<<"));
  EXPECT_TRUE(cap.contains("nerkTnrCreate cost: "));

  // No managers: init and process are refused without touching anything.
  TnrInitParam size{64, 32};
  EXPECT_EQ(nerkTnrInit(h, &size), 2);
  ShareFrame src(64, 32, true, Layout::TwoBuffers), dst(64, 32, true, Layout::TwoBuffers);
  TnrProcessParam pp{0, {}, 1};
  EXPECT_EQ(nerkTnrProcess(h, &src.img, &pp, &dst.img), 2);
  EXPECT_EQ(nerkTnrUninit(h), 2);
  EXPECT_TRUE(cap.contains("][nerkTnrUninit] Tnr engine unint failed, ret = 2!"));
  // Destroy must still succeed on a handle whose uninit has just failed.
  EXPECT_EQ(nerkTnrDestroy(h), 0);
}

TEST(Api, NullWorkDirFailsEarlyInit) {
  WorkDir dir;
  std::string config = dir.tuning();
  // The tuning path is given, so the null work directory is what makes early init fail.
  TnrCreateParam p{config.c_str(), nullptr};
  LogCapture cap;
  TnrHandle* h = nerkTnrCreate(&p);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(cap.contains("Tnr earlyInit failed, ret = 3"));
  EXPECT_EQ(engineOf(h)->_m_gpu_mgr, nullptr);
  TnrInitParam size{64, 32};
  EXPECT_EQ(nerkTnrInit(h, &size), 2);
  EXPECT_EQ(nerkTnrDestroy(h), 0);
}

TEST(Api, MissingArgumentsGiveThreeAndTheirMessages) {
  LogCapture cap;
  // This engine failed its early init, yet the calls below must return 3 rather than 2: the
  // arguments are checked first.
  TnrHandle* h = nerkTnrCreate(nullptr);
  TnrInitParam size{64, 32};
  EXPECT_EQ(nerkTnrInit(h, nullptr), 3);
  EXPECT_EQ(nerkTnrInit(nullptr, &size), 3);
  EXPECT_EQ(cap.count("][nerkTnrInit] input params are invalid, please check!"), 2);
  // A refused init returns before the version line and the exit trace are written.
  EXPECT_FALSE(cap.contains("Tnr version: "));
  EXPECT_FALSE(cap.contains("[nerkTnrInit] exit"));
  EXPECT_EQ(nerkTnrUninit(nullptr), 3);
  EXPECT_EQ(nerkTnrDestroy(nullptr), 3);
  EXPECT_TRUE(cap.contains("][nerkTnrUninit] input params are invalid, please check!"));
  EXPECT_TRUE(cap.contains("][nerkTnrDestroy] input params are invalid, please check!"));

  ShareFrame src(64, 32, true, Layout::TwoBuffers), dst(64, 32, true, Layout::TwoBuffers);
  TnrProcessParam pp{1, {}, 1};
  EXPECT_EQ(nerkTnrProcess(nullptr, &src.img, &pp, &dst.img), 3);
  EXPECT_EQ(nerkTnrProcess(h, nullptr, &pp, &dst.img), 3);
  EXPECT_EQ(nerkTnrProcess(h, &src.img, nullptr, &dst.img), 3);
  EXPECT_EQ(nerkTnrProcess(h, &src.img, &pp, nullptr), 3);
  EXPECT_EQ(cap.count("][nerkTnrProcess] input paramters for process is invalid, please check!"),
            4);
  // Pointers to members let one loop clear each plane in turn: two planes on two images give the
  // four messages counted below.
  void* TnrImage::*planes[] = {&TnrImage::planeY, &TnrImage::planeUV};
  for (auto plane : planes) {
    for (bool onSrc : {true, false}) {
      // Fresh copies each time, so that just one plane is null in each call.
      TnrImage s = src.img, d = dst.img;
      TnrImage& target = onSrc ? s : d;
      target.*plane = nullptr;
      EXPECT_EQ(nerkTnrProcess(h, &s, &pp, &d), 3);
    }
  }
  EXPECT_EQ(cap.count("][nerkTnrProcess] src/dst buffer for process is invalid, please check!"), 4);
  EXPECT_FALSE(cap.contains("tev bypass process")) << "the engine was called";
  // None of the eight refused process calls may advance the frame count.
  EXPECT_EQ(engineOf(h)->_m_frame_count, -1);
  EXPECT_EQ(nerkTnrDestroy(h), 0);
}

TEST(Api, HandleWithoutEngineGivesFive) {
  // Zeroed memory gives a null engine. It comes from calloc, so the test gives it back with free.
  auto* h = static_cast<TnrHandle*>(std::calloc(1, sizeof(TnrHandle)));
  LogCapture cap;
  TnrInitParam size{64, 32};
  EXPECT_EQ(nerkTnrInit(h, &size), 5);
  // The arguments are valid here, so init logs the version and its exit trace although it returns
  // 5.
  EXPECT_TRUE(cap.contains("Tnr version: TNR_1.0.0.7."));
  bool found = false;
  for (const auto& l : cap.lines()) {
    if (l.tag == "EKT_LOG_DBG" && l.priority == 6 &&
        l.text.find("nerk_tnr.cpp ") != std::string::npos &&
        l.text.find(" ptr=") != std::string::npos) {
      found = true;
      EXPECT_EQ(l.text.substr(0, 1), "/") << "full source path expected: " << l.text;
    }
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(cap.contains("] [nerkTnrInit] exit  <<<<<<"));
  EXPECT_EQ(nerkTnrUninit(h), 5);
  ShareFrame src(64, 32, true, Layout::TwoBuffers), dst(64, 32, true, Layout::TwoBuffers);
  TnrProcessParam pp{0, {}, 1};
  EXPECT_EQ(nerkTnrProcess(h, &src.img, &pp, &dst.img), 5);
  EXPECT_EQ(nerkTnrDestroy(h), 5);
  std::free(h);  // a handle without engine is not freed by destroy
}

// An engine whose operations raise, as a failed kernel enqueue does below process.
class RaisingEngine : public TnrEngine {
 public:
  int32_t init(const TnrInitParam*) override { HUX_RAISE("enqueueNDRangeKernel failed, err -5"); }
  int32_t process(const TnrImage*, const TnrProcessParam*, TnrImage*) override {
    throw std::bad_alloc();
  }
  // An int is not a std::exception, so this one has to be met by the handler for unknown
  // exceptions.
  int32_t unInit() override { throw 42; }
};

TEST(Api, ExceptionsBecomeEightAndAreLogged) {
  TnrHandle* h = nerkTnrCreate(nullptr);
  // The engine that create made is deleted first, since overwriting the pointer would leak it.
  delete engineOf(h);
  h->engine = new RaisingEngine;
  // Started after creation, so the messages of the failed early init are not in it.
  LogCapture cap;
  TnrInitParam size{64, 32};
  EXPECT_EQ(nerkTnrInit(h, &size), 8);
  EXPECT_TRUE(cap.contains("enqueueNDRangeKernel failed, err -5\nException raised from init at "));
  EXPECT_TRUE(cap.contains("][nerkTnrInit] Tnr init failed, ret = 8"));
  ShareFrame src(64, 32, true, Layout::TwoBuffers), dst(64, 32, true, Layout::TwoBuffers);
  TnrProcessParam pp{0, {}, 1};
  EXPECT_EQ(nerkTnrProcess(h, &src.img, &pp, &dst.img), 8);
  EXPECT_TRUE(cap.contains("std::bad_alloc"));
  EXPECT_TRUE(cap.contains("process failed, ret = 8!"));
  // With bypass set, process must give 0 on the same engine that threw a moment ago.
  pp.bypass = 1;
  EXPECT_EQ(nerkTnrProcess(h, &src.img, &pp, &dst.img), 0) << "bypass is not overridden";
  EXPECT_EQ(nerkTnrUninit(h), 8);
  EXPECT_TRUE(cap.contains("caught unknown exception"));
  EXPECT_EQ(nerkTnrDestroy(h), 0);
}

TEST(Api, LifecycleCyclesGiveEverythingBack) {
  WorkDir dir;
  std::string config = dir.tuning();
  TnrCreateParam cp{config.c_str(), dir.path.c_str()};
  // One handle goes through all three sizes, so uninit has to leave it ready for an init with
  // another size.
  const TnrInitParam sizes[] = {{1920, 1080}, {1000, 750}, {64, 48}};
  for (int cycle = 0; cycle < 3; ++cycle) {
    TnrHandle* h = nerkTnrCreate(&cp);
    ASSERT_NE(h, nullptr);
    if (!nerktest::haveGpu(*engineOf(h))) {
      // GTEST_SKIP returns from the test, so the handle has to be destroyed before it.
      nerkTnrDestroy(h);
      GTEST_SKIP() << "no OpenCL driver gives a context here";
    }
    // Read while the engine exists, because the count is asked for once more after destroy, when h
    // can no longer be followed.
    void* pool = engineOf(h)->_m_allocator.handle;
    for (const TnrInitParam& s : sizes) {
      ASSERT_EQ(nerkTnrInit(h, &s), 0);
      EXPECT_EQ(nerkShareBufLiveCount(pool), kEngineBuffers);
      ASSERT_EQ(nerkTnrUninit(h), 0);
      // The pool outlives uninit: 0 means that it is empty, whereas -1 after destroy means that
      // the pool itself is gone.
      EXPECT_EQ(nerkShareBufLiveCount(pool), 0);
    }
    // With nothing left to release uninit gives 0, unlike the 2 of an engine whose early init
    // failed.
    EXPECT_EQ(nerkTnrUninit(h), 0) << "second uninit";
    // Destroy without a final uninit releases what init made.
    ASSERT_EQ(nerkTnrInit(h, &sizes[2]), 0);
    EXPECT_EQ(nerkTnrDestroy(h), 0);
    EXPECT_EQ(nerkShareBufLiveCount(pool), -1) << "allocation handle not given back";
  }
}

}  // namespace
