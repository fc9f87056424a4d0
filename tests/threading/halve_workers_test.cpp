// The adaptive mode's halving and noise block sums on the flow's worker pool: on any number of
// threads the halved plane and the estimate read from the block sums are the one-thread ones,
// bit for bit, round after round.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dis_worker_pool.h"
#include "tnr_adaptive.h"
#include "tnr_tuning.h"

namespace {

struct Frame {
  int32_t w, h, step;
  bool sixteenBit;
  std::vector<uint16_t> luma16;
  std::vector<uint8_t> luma8;
  const void* data() const {
    return sixteenBit ? static_cast<const void*>(luma16.data()) : luma8.data();
  }
};

// Noise around a smooth level that spans the bands, with a row step beyond the width.
Frame makeFrame(int32_t w, int32_t h, bool sixteenBit, uint32_t seed) {
  Frame f{w, h, w + 5, sixteenBit, {}, {}};
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 2.5);
  const size_t n = static_cast<size_t>(f.step) * h;
  f.luma16.resize(sixteenBit ? n : 0);
  f.luma8.resize(sixteenBit ? 0 : n);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < f.step; ++x) {
      const double v = std::min(255.0, std::max(0.0, 20.0 + 200.0 * x / w + noise(rng)));
      const size_t i = static_cast<size_t>(y) * f.step + x;
      if (sixteenBit) {
        f.luma16[i] = static_cast<uint16_t>(v / 255.0 * 65535.0);
      } else {
        f.luma8[i] = static_cast<uint8_t>(v);
      }
    }
  }
  return f;
}

struct Result {
  std::vector<uint8_t> halved;
  float estimate;
};

Result halveOn(TnrAdaptive& a, const Frame& f, dis::WorkerPool* pool) {
  const int32_t hw = (f.w + 1) / 2, hh = (f.h + 1) / 2;
  Result r{std::vector<uint8_t>(static_cast<size_t>(hw) * hh, 0xa5), 0.0f};
  a.halve(f.data(), f.step, f.w, f.h, f.sixteenBit, r.halved.data(), hw, pool);
  TnrTuning t = tnrDefaultTuning();
  t.Reg_adapt_noise_bands = 8.0f;
  a.updateSigma(t, -1.0f, true);
  r.estimate = a.estimate();
  return r;
}

TEST(HalveWorkers, PlaneAndBlockSumsAreTheOneThreadOnesForEveryThreadCount) {
  const Frame frames[] = {makeFrame(1920, 1080, true, 3), makeFrame(333, 211, false, 4),
                          makeFrame(1281, 723, true, 5), makeFrame(31, 15, false, 6)};
  for (const Frame& f : frames) {
    SCOPED_TRACE(testing::Message() << f.w << "x" << f.h << (f.sixteenBit ? " 16" : " 8"));
    TnrAdaptive alone;
    alone.reserve(f.w, f.h, f.w / 2, f.h / 2);
    const Result want = halveOn(alone, f, nullptr);
    if (f.w >= 32) {
      ASSERT_GT(want.estimate, 0.0f) << "the frame has blocks to read";
    }
    for (int32_t threads : {2, 4, 8}) {
      SCOPED_TRACE(threads);
      dis::WorkerPool pool;
      ASSERT_TRUE(pool.start(threads));
      TnrAdaptive shared;
      shared.reserve(f.w, f.h, f.w / 2, f.h / 2);
      for (int round = 0; round < 3; ++round) {
        const Result got = halveOn(shared, f, &pool);
        EXPECT_EQ(got.halved, want.halved);
        EXPECT_EQ(std::memcmp(&got.estimate, &want.estimate, sizeof(float)), 0)
            << got.estimate << " against " << want.estimate;
      }
    }
  }
}

}  // namespace
