// Eight handles created at the same moment on eight threads, as the first OpenCL use of the
// process, through the exported interface only. Every handle must start and filter its own
// stream exactly as one handle alone on one thread does.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nerk_tnr.h"
#include "share_frame.h"
#include "work_dir.h"

namespace {

using nerktest::Layout;
using nerktest::ShareFrame;
using nerktest::WorkDir;

constexpr int kThreads = 8;
constexpr int kFrames = 5;
constexpr int32_t kWidth = 96;
constexpr int32_t kHeight = 64;

// What one stream produced: the status of every call and the destination of every frame.
struct StreamResult {
  int32_t init = -1;
  std::vector<int32_t> process;
  std::vector<std::vector<uint8_t>> luma, chroma;
  std::vector<std::vector<uint8_t>> srcLuma, srcChroma;
};

// Opens all gates at once, so the threads' first calls overlap.
class StartGate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return open_; });
  }
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool open_ = false;
};

// A frame of stream `seed`: a gradient moving one sample per frame plus a fixed noise pattern,
// so the flow finds motion and the blend has something to smooth.
void paint(ShareFrame& f, int seed, int frame) {
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      uint32_t noise =
          (static_cast<uint32_t>(x * 7919 + y * 104729 + frame * 31 + seed * 613) * 2654435761u) >>
          27;
      f.setLuma(
          x, y,
          static_cast<uint32_t>(((x + frame) * 300 + y * 150 + seed * 1000) % 40000) + noise * 64);
    }
  }
  for (int32_t y = 0; y < kHeight / 2; ++y) {
    uint8_t* row = f.uvRow(y);
    for (int32_t i = 0; i < kWidth * f.bytes(); ++i) {
      row[i] = static_cast<uint8_t>(i * 3 + y + seed * 17 + frame);
    }
  }
}

// One stream on one handle: create, init, kFrames temporal frames, uninit, destroy.
StreamResult runStream(const WorkDir& dir, const std::string& config, int seed, StartGate* gate) {
  StreamResult r;
  const Layout layout = seed % 2 == 0 ? Layout::OneBuffer : Layout::TwoBuffers;
  ShareFrame src(kWidth, kHeight, true, layout), dst(kWidth, kHeight, true, layout);
  TnrCreateParam cp{config.c_str(), dir.path.c_str()};
  if (gate != nullptr) gate->wait();
  TnrHandle* h = nerkTnrCreate(&cp);
  TnrInitParam ip{kWidth, kHeight};
  r.init = nerkTnrInit(h, &ip);
  for (int i = 0; i < kFrames && r.init == 0; ++i) {
    paint(src, seed, i);
    dst.fill(0);
    TnrProcessParam pp{0, {}, i};
    r.process.push_back(nerkTnrProcess(h, &src.img, &pp, &dst.img));
    r.luma.push_back(dst.lumaBytes());
    r.chroma.push_back(dst.chromaBytes());
    r.srcLuma.push_back(src.lumaBytes());
    r.srcChroma.push_back(src.chromaBytes());
  }
  nerkTnrUninit(h);
  nerkTnrDestroy(h);
  return r;
}

TEST(ConcurrentStart, EightColdHandlesAllStartAndFilterLikeOneAlone) {
  WorkDir dir;
  ASSERT_FALSE(dir.path.empty());
  // All handles share one work directory (one cache file), as the streams of one camera
  // process do.
  const std::string config = dir.tuning();
  std::vector<StreamResult> results(kThreads);
  StartGate gate;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { results[t] = runStream(dir, config, t, &gate); });
  }
  gate.open();
  for (std::thread& t : threads) t.join();

  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    const StreamResult& got = results[t];
    ASSERT_EQ(got.init, 0) << "nerkTnrInit";
    ASSERT_EQ(got.process, std::vector<int32_t>(kFrames, 0)) << "nerkTnrProcess";
    // The same stream alone, after the start-up, on this thread.
    const StreamResult want = runStream(dir, config, t, nullptr);
    ASSERT_EQ(want.init, 0);
    ASSERT_EQ(want.process, std::vector<int32_t>(kFrames, 0));
    EXPECT_EQ(got.luma[0], got.srcLuma[0]) << "the first frame is copied through";
    for (int i = 0; i < kFrames; ++i) {
      EXPECT_EQ(got.luma[i], want.luma[i]) << "luma of frame " << i;
      EXPECT_EQ(got.chroma[i], got.srcChroma[i]) << "chroma of frame " << i;
    }
    for (int i = 1; i < kFrames; ++i) {
      EXPECT_NE(got.luma[i], got.srcLuma[i]) << "frame " << i << " was filtered";
    }
  }
}

}  // namespace
