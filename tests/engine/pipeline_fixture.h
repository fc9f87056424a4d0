// Frame-by-frame tests of the engine: an initialised engine over the real driver, and the
// comparison of a destination with its source.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine_test_env.h"
#include "share_frame.h"
#include "tnr_engine.h"

namespace nerktest {

enum class Path { Refused, First, Temporal };

// An initialised engine over the real driver, with launch recording to tell the paths apart.
class Pipeline : public ::testing::Test {
 protected:
  // The specified filter over the shipped values, or with adaptive_ set the shipped tuning
  // file as it stands (the noise-adaptive mode).
  void start(int32_t w, int32_t h, const std::string& key = "", const std::string& value = "") {
    engine_ = std::make_unique<TnrEngine>();
    std::string config = dir_.tuning(key, value, !adaptive_);
    TnrCreateParam p{config.c_str(), dir_.path.c_str()};
    ASSERT_EQ(engine_->earlyInit(&p), 0);
    if (!nerktest::haveGpu(*engine_)) GTEST_SKIP() << "no OpenCL driver gives a context here";
    TnrInitParam size{w, h};
    ASSERT_EQ(engine_->init(&size), 0);
  }

  // Runs one frame; returns its status and which path it took. The kernels it launched stay
  // readable through launched() until the next run.
  int32_t run(ShareFrame& src, ShareFrame& dst, int32_t index, Path* path = nullptr,
              bool bypass = false) {
    TnrTaskMgr& tasks = *engine_->_m_task_mgr;
    tasks.setLaunchRecording(false);
    tasks.setLaunchRecording(true);
    const int32_t before = engine_->_m_frame_count;
    TnrProcessParam pp{static_cast<uint8_t>(bypass ? 1 : 0), {}, index};
    int32_t ret = bypass ? engine_->bypass(&src.img, &pp, &dst.img)
                         : engine_->process(&src.img, &pp, &dst.img);
    if (path != nullptr) {
      if (engine_->_m_frame_count == before) {
        *path = Path::Refused;
      } else {
        *path = tasks.launches().empty() ? Path::First : Path::Temporal;
      }
    }
    return ret;
  }
  bool launched(const std::string& kernel) {
    return engine_->_m_task_mgr->launches().count(kernel) != 0;
  }

  bool adaptive_ = false;
  nerktest::WorkDir dir_;
  std::unique_ptr<TnrEngine> engine_;
};

// Source and destination rows compared over the frame's samples (padding aside).
inline void expectFrameCopied(ShareFrame& src, ShareFrame& dst) {
  const size_t rowBytes = static_cast<size_t>(src.img.width * src.bytes());
  for (int32_t y = 0; y < src.img.height; ++y) {
    ASSERT_EQ(std::memcmp(src.row(y), dst.row(y), rowBytes), 0) << "luma row " << y;
  }
  for (int32_t y = 0; y < src.img.height / 2; ++y) {
    ASSERT_EQ(std::memcmp(src.uvRow(y), dst.uvRow(y), rowBytes), 0) << "chroma row " << y;
  }
}

}  // namespace nerktest
