// The flow estimator's working blocks through a counting pool library: the first calc of a size
// takes them, every later calc of that size reuses them (no block, same flow), a refused block
// costs only that calc's result, and releaseBuffers gives every block back.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dis_optical_flow.h"
#include "tnr_flow_settings.h"
#include "dru_mem.h"
#include "log_capture.h"
#include "pool_double.h"

namespace {

// An 8-bit textured plane moved by (dx, dy), with the slack rows the estimator reads.
struct Plane {
  int w, h;
  std::vector<uint8_t> px;
  druImage img;
  Plane(int width, int height, double dx, double dy)
      : w(width), h(height), px(static_cast<size_t>(width) * (height + 8)) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const double u = x - dx, v = y - dy;
        px[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(
            128 + 50 * std::sin(0.21 * u + 0.13 * v) + 40 * std::cos(0.07 * u - 0.17 * v));
      }
    }
    img = druImage{kDruFormatU8, w, h, {px.data()}, {w}};
  }
};

struct Flow {
  std::vector<float> u, v;
  druImage uImg, vImg;
  Flow(int w, int h)
      : u(static_cast<size_t>(w) * h),
        v(u.size()),
        uImg{kDruFormatF32, w, h, {reinterpret_cast<uint8_t*>(u.data())}, {4 * w}},
        vImg{kDruFormatF32, w, h, {reinterpret_cast<uint8_t*>(v.data())}, {4 * w}} {}
};

// The engine's configuration, with the mask and the initial flow on as well, so that every
// stage that takes working blocks runs: the bilinear and area pyramid steps, the structure
// tensor, the densification and the flow resampling.
void configure(druDisOpticalFlow& f) {
  tnrEngineFlowSettings(f);
  f.useMask = true;
}

TEST(FlowPool, SteadyCalcTakesNoBlockAndKeepsTheFlow) {
  druMemFree(nullptr, druMemAlloc(nullptr, 1, 0, 0, "warmup", 0));
  const nerktest::PoolHooks pool;
  ASSERT_TRUE(pool.loaded()) << "test double not loaded";
  const int liveBefore = pool.live();

  // 482 x 270: level 2 is 120 x 67, so the coarser levels take the area resize.
  const int w = 482, h = 270;
  const Plane i0(w, h, 0, 0), i1(w, h, 1.5, -0.75);
  Flow first(w, h), again(w, h), fresh(w, h);
  {
    druDisOpticalFlow f;
    configure(f);
    ASSERT_EQ(f.InitBuffers(w, h, 1), 0);
    int before = pool.allocs();
    ASSERT_EQ(f.calc(i0.img, i1.img, first.uImg, first.vImg, 1), 0);
    EXPECT_GT(pool.allocs(), before) << "the first calc takes the working blocks";
    for (int round = 0; round < 3; ++round) {
      // The same initial flow in every round: calc reads flowX / flowY first.
      again.u = first.u;
      again.v = first.v;
      before = pool.allocs();
      ASSERT_EQ(f.calc(i0.img, i1.img, again.uImg, again.vImg, 1), 0);
      EXPECT_EQ(pool.allocs(), before) << "round " << round;
    }

    // Another size makes new blocks once, then none again.
    const Plane s0(200, 150, 0, 0), s1(200, 150, 1.5, -0.75);
    Flow small(200, 150);
    ASSERT_EQ(f.calc(s0.img, s1.img, small.uImg, small.vImg, 0), 0);
    before = pool.allocs();
    ASSERT_EQ(f.calc(s0.img, s1.img, small.uImg, small.vImg, 0), 0);
    EXPECT_EQ(pool.allocs(), before);
    f.releaseBuffers();
    EXPECT_EQ(pool.live(), liveBefore) << "blocks kept after releaseBuffers";
  }
  // Reused blocks give the flow of an estimator that made them for the call.
  {
    druDisOpticalFlow f;
    configure(f);
    ASSERT_EQ(f.InitBuffers(w, h, 1), 0);
    fresh.u = first.u;
    fresh.v = first.v;
    ASSERT_EQ(f.calc(i0.img, i1.img, fresh.uImg, fresh.vImg, 1), 0);
  }
  EXPECT_EQ(again.u, fresh.u);
  EXPECT_EQ(again.v, fresh.v);
  EXPECT_EQ(pool.live(), liveBefore);
}

TEST(FlowPool, ARefusedWorkingBlockIsTakenAgainByTheNextCalc) {
  druMemFree(nullptr, druMemAlloc(nullptr, 1, 0, 0, "warmup", 0));
  const nerktest::PoolHooks pool;
  ASSERT_TRUE(pool.loaded()) << "test double not loaded";
  const int w = 320, h = 180;
  const Plane i0(w, h, 0, 0), i1(w, h, 2, 1);
  Flow reference(w, h), flow(w, h);
  {
    druDisOpticalFlow f;
    configure(f);
    ASSERT_EQ(f.InitBuffers(w, h, 0), 0);
    ASSERT_EQ(f.calc(i0.img, i1.img, reference.uImg, reference.vImg, 0), 0);
  }
  druDisOpticalFlow f;
  configure(f);
  ASSERT_EQ(f.InitBuffers(w, h, 0), 0);
  {
    nerktest::LogCapture log;
    pool.failAfter(0);
    // The first pyramid step has no context: calc ends with the resize's code.
    EXPECT_EQ(f.calc(i0.img, i1.img, flow.uImg, flow.vImg, 0), 5);
    pool.failAfter(-1);
    EXPECT_TRUE(log.contains("ptr=", "LOG_DBG"));
  }
  ASSERT_EQ(f.calc(i0.img, i1.img, flow.uImg, flow.vImg, 0), 0);
  EXPECT_EQ(flow.u, reference.u);
  EXPECT_EQ(flow.v, reference.v);
}

}  // namespace
