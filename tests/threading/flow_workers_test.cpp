// The flow's worker pool: rounds hand out every piece of work once whichever threads join, and
// the flow computed with the stripes on 2 to 8 threads is the one-thread flow, bit for bit, and
// so is the global-motion fit over it.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dis_global_motion.h"
#include "dis_optical_flow.h"
#include "dis_stripes.h"
#include "dis_worker_pool.h"
#include "tnr_flow_settings.h"

namespace {

// Checks that sharing work between threads leaves results unchanged. The first test drives the
// pool directly with counters; the other two compute a reference without a pool, repeat the work
// on pools of 2, 3 and 8 threads and compare the raw bytes. Inputs come from generators with fixed
// seeds, so reference and shared runs see the same data. In each case the pool is started before
// it is handed over and outlives the object that uses it.
TEST(WorkerPool, RoundsRunEveryPieceOnceOnKnownThreads) {
  // A request of 0 must still give one thread, the caller, and one above kMaxThreads is cut down
  // to it.
  for (int32_t asked : {0, 1, 2, 5, 8, 100}) {
    SCOPED_TRACE(asked);
    dis::WorkerPool pool;
    ASSERT_TRUE(pool.start(asked));
    const int32_t threads = pool.threads();
    EXPECT_EQ(threads, std::min(std::max(asked, 1), dis::WorkerPool::kMaxThreads));
    constexpr int32_t kPieces = 37;
    for (int32_t round = 0; round < 200; ++round) {
      // Pieces are claimed by fetch_add, which gives each number to one thread. Each thread that
      // joins stops on its first number of 37 or more, so next ends at 37 plus the number of
      // threads that took part.
      std::atomic<int32_t> next{0};
      std::atomic<int32_t> calls[dis::WorkerPool::kMaxThreads] = {};
      std::vector<int32_t> done(kPieces, 0);  // each written by the one thread that claims it
      bool badIndex = false;
      auto task = [&](int32_t t) {
        // Checked before the index is used, since calls has just kMaxThreads entries.
        if (t < 0 || t >= threads) {
          badIndex = true;
          return;
        }
        calls[t].fetch_add(1);
        for (int32_t p = next.fetch_add(1); p < kPieces; p = next.fetch_add(1)) done[p] += 1;
      };
      pool.run(task);
      ASSERT_FALSE(badIndex);
      EXPECT_EQ(calls[0].load(), 1) << "the caller always takes part";
      // A worker may miss a round when the others have already taken the pieces, so zero calls is
      // allowed, but a second call in the same round is not.
      for (int32_t t = 1; t < threads; ++t) EXPECT_LE(calls[t].load(), 1);
      for (int32_t p = 0; p < kPieces; ++p) ASSERT_EQ(done[p], 1) << "piece " << p;
    }
    // The stripe runner ORs the bodies' results, one call per stripe.
    std::atomic<int32_t> bodies{0};
    auto body = [&](int32_t first, int32_t end, int32_t stripe) {
      bodies.fetch_add(1);
      // With several threads the 8 stripes come one at a time, for example first 3, end 4, stripe
      // 3. With one thread a single call covers 0 to 8 and the stripe is -1.
      EXPECT_EQ(end, threads > 1 ? first + 1 : 8);
      EXPECT_EQ(stripe, threads > 1 ? first : -1);
      return first == 3 || threads == 1 ? 4 : 1;
    };
    // Stripe 3 returns 4 and the other seven return 1, so the OR is 5. On one thread the single
    // body returns 4, which is 5 - 1.
    EXPECT_EQ(dis::runStripesOn(&pool, 8, body), 5 - (threads == 1 ? 1 : 0));
    EXPECT_EQ(bodies.load(), threads > 1 ? 8 : 1);
    // The second stop checks that stopping an already stopped pool is harmless.
    pool.stop();
    pool.stop();
    EXPECT_EQ(pool.threads(), 1);
    int32_t alone = 0;
    // After the stop, run must call the task once, on index 0. Any other index would add 100 and
    // show up in the sum.
    auto count = [&](int32_t t) { alone += t == 0 ? 1 : 100; };
    pool.run(count);
    EXPECT_EQ(alone, 1);
  }
}

// A textured pair under a small affine motion with noise, so that every level has work.
struct Pair {
  // Declared before the vectors because members are initialised in declaration order and the
  // vector sizes are computed from w and h.
  int w, h;
  std::vector<uint8_t> p0, p1;
  std::vector<float> u, v;
  // These hold raw pointers into the vectors above, so a copied Pair would still point at the
  // buffers of the original.
  druImage i0{}, i1{}, fx{}, fy{};
  Pair(int width, int height)
      : w(width),
        h(height),
        p0(static_cast<size_t>(w) * (h + 8) + 256),
        p1(p0.size()),
        u(static_cast<size_t>(w) * h),
        v(u.size()) {
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 3.0);
    auto tex = [](double x, double y) {
      return 128.0 + 50.0 * std::sin(0.13 * x + 0.05 * y) + 30.0 * std::sin(0.07 * x - 0.17 * y) +
             20.0 * std::cos(0.31 * x + 0.23 * y);
    };
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // The offset varies over the image: (1.7, -0.8) at the origin, and about (2.3, -5.7) at x
        // 367, y 247 of the 368 by 248 pair.
        const double xs = 0.995 * x + 0.01 * y + 1.7, ys = -0.01 * x + 0.995 * y - 0.8;
        p0[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(
            std::lround(std::min(255.0, std::max(0.0, tex(x, y) + noise(rng)))));
        p1[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(
            std::lround(std::min(255.0, std::max(0.0, tex(xs, ys) + noise(rng)))));
      }
    }
    i0 = {kDruFormatU8, w, h, {p0.data()}, {w}};
    i1 = {kDruFormatU8, w, h, {p1.data()}, {w}};
    // Row steps are in bytes, so a float row takes 4 * w: 1472 for a width of 368.
    fx = {kDruFormatF32, w, h, {reinterpret_cast<uint8_t*>(u.data())}, {4 * w}};
    fy = {kDruFormatF32, w, h, {reinterpret_cast<uint8_t*>(v.data())}, {4 * w}};
  }
};

TEST(FlowWorkers, FlowIsTheOneThreadFlowForEveryThreadCount) {
  Pair pair(368, 248);
  struct Config {
    bool adaptive;
    bool propagation;
  };
  for (const Config c : {Config{true, false}, Config{false, false}, Config{true, true}}) {
    SCOPED_TRACE(testing::Message()
                 << "adaptive " << c.adaptive << " propagation " << c.propagation);
    druDisOpticalFlow alone;
    tnrEngineFlowSettings(alone, c.adaptive);
    alone.useSpatialPropagation = c.propagation;
    ASSERT_EQ(alone.InitBuffers(pair.w, pair.h, 0), 0);
    ASSERT_EQ(alone.calc(pair.i0, pair.i1, pair.fx, pair.fy, 0), 0);
    // Copied now because the shared runs below write into the same pair.u and pair.v.
    const std::vector<float> u0 = pair.u, v0 = pair.v;
    double moved = 0;
    for (float x : u0) moved += std::fabs(x);
    // Guards against an empty comparison: flows that are zero everywhere would match on any number
    // of threads.
    ASSERT_GT(moved / static_cast<double>(u0.size()), 0.5) << "the pair has motion to find";
    for (int32_t threads : {2, 3, 8}) {
      SCOPED_TRACE(threads);
      // Declared before the flow object, so it is destroyed after it; the flow keeps a pointer to
      // this pool.
      dis::WorkerPool pool;
      ASSERT_TRUE(pool.start(threads));
      druDisOpticalFlow shared;
      tnrEngineFlowSettings(shared, c.adaptive);
      shared.useSpatialPropagation = c.propagation;
      shared.workers = &pool;
      ASSERT_EQ(shared.InitBuffers(pair.w, pair.h, 0), 0);
      // The first calc takes the working blocks, the second reuses them.
      for (int run = 0; run < 2; ++run) {
        // Overwrites the previous result, so a calc that left part of the output unwritten could
        // not pass on old values.
        std::fill(pair.u.begin(), pair.u.end(), -1.0f);
        std::fill(pair.v.begin(), pair.v.end(), -1.0f);
        ASSERT_EQ(shared.calc(pair.i0, pair.i1, pair.fx, pair.fy, 0), 0);
        // Comparing bytes is stricter than comparing floats, as 0.0 and -0.0 would differ here.
        EXPECT_EQ(std::memcmp(pair.u.data(), u0.data(), u0.size() * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(pair.v.data(), v0.data(), v0.size() * sizeof(float)), 0);
      }
    }
  }
}

TEST(FlowWorkers, GlobalMotionIsTheOneThreadFitForEveryThreadCount) {
  // Wide enough for several blocks of points with a partial last one, with a quarter of the
  // points off the motion so that the reweighting matters.
  const int32_t w = 421, h = 203;
  std::vector<float> u(static_cast<size_t>(w) * h), v(u.size());
  std::mt19937 rng(11);
  std::normal_distribution<float> jitter(0.0f, 0.1f);
  std::uniform_real_distribution<float> wild(-5.0f, 5.0f);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const bool off = (rng() & 3) == 0;
      // Points on the motion follow a plane with slight jitter: u runs from 0.7 at the origin to
      // about 1.76 at x 420, y 202. The others are drawn evenly from -5 to 5.
      u[i] = off ? wild(rng) : 0.7f + 0.003f * x - 0.001f * y + jitter(rng);
      v[i] = off ? wild(rng) : -1.1f + 0.002f * x + 0.004f * y + jitter(rng);
    }
  }
  const druImage fx = {kDruFormatF32, w, h, {reinterpret_cast<uint8_t*>(u.data())}, {4 * w}};
  const druImage fy = {kDruFormatF32, w, h, {reinterpret_cast<uint8_t*>(v.data())}, {4 * w}};
  for (int32_t step : {2, 3}) {
    SCOPED_TRACE(step);
    GlobalMotionFit alone;
    alone.reserve(w, h, step);
    const GlobalMotion g0 = alone.fit(fx, fy, w, h);
    ASSERT_TRUE(g0.valid);
    for (int32_t threads : {2, 3, 8}) {
      SCOPED_TRACE(threads);
      dis::WorkerPool pool;
      ASSERT_TRUE(pool.start(threads));
      GlobalMotionFit shared;
      shared.reserve(w, h, step);
      // The same fit object is used three times, so anything it keeps from one fit must not change
      // the next.
      for (int run = 0; run < 3; ++run) {
        const GlobalMotion g = shared.fit(fx, fy, w, h, &pool);
        ASSERT_TRUE(g.valid);
        EXPECT_EQ(std::memcmp(g.a, g0.a, sizeof g.a), 0);
      }
    }
  }
}

}  // namespace
