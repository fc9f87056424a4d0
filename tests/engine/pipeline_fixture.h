// Frame-by-frame tests of the engine: an initialised engine over the real driver, and the
// comparison of a destination with its source.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine_test_env.h"
#include "share_frame.h"
#include "tnr_engine.h"

namespace nerktest {

enum class Path { Refused, First, Temporal };

// A static textured scene on the frame's sample scale with fresh noise per frame; the chroma
// gets a pattern of its own.
inline void drawNoisyScene(ShareFrame& f, int32_t frame) {
  f.fillBytes(static_cast<uint32_t>(frame * 613));
  std::mt19937 rng(static_cast<uint32_t>(frame));
  std::normal_distribution<double> noise(0.0, 5.0);
  const double scale = f.bytes() == 2 ? 257.0 : 1.0;
  for (int32_t y = 0; y < f.img.height; ++y) {
    for (int32_t x = 0; x < f.img.width; ++x) {
      const double v = std::clamp(60.0 + (x * 7 + y * 3) % 100 + noise(rng), 0.0, 255.0);
      f.setLuma(x, y, static_cast<uint32_t>(std::lround(v * scale)));
    }
  }
}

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
  // Frames 0 .. n - 1 of drawNoisyScene after a fresh init of the frame size (and afterInit):
  // the first is copied through, the others are temporal, each passes the chroma rows through.
  // The destination's luma (and chroma) plane of each frame is appended to `luma` (`chroma`).
  void runNoisyClip(ShareFrame& src, ShareFrame& dst, int32_t n,
                    std::vector<std::vector<uint8_t>>& luma,
                    std::vector<std::vector<uint8_t>>* chroma = nullptr,
                    const std::function<void()>& afterInit = {}) {
    TnrInitParam size{src.img.width, src.img.height};
    ASSERT_EQ(engine_->init(&size), 0);
    if (afterInit) afterInit();
    const size_t rowBytes = static_cast<size_t>(src.img.width * src.bytes());
    for (int32_t i = 0; i < n; ++i) {
      drawNoisyScene(src, i);
      dst.fill(0xA5);
      Path path;
      ASSERT_EQ(run(src, dst, i, &path), 0) << "frame " << i;
      ASSERT_EQ(path, i == 0 ? Path::First : Path::Temporal) << "frame " << i;
      for (int32_t y = 0; y < src.img.height / 2; ++y) {
        ASSERT_EQ(std::memcmp(dst.uvRow(y), src.uvRow(y), rowBytes), 0)
            << "frame " << i << " chroma row " << y;
      }
      luma.push_back(dst.lumaBytes());
      if (chroma != nullptr) chroma->push_back(dst.chromaBytes());
    }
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
