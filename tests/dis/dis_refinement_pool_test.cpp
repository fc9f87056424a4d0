// The refinement's working matrices through a counting pool library: a refused allocation
// ends the run with 5, leaves the flow as it was and gives every block back.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dis_refinement.h"
#include "log_capture.h"
#include "nerk_mat.h"
#include "pool_double.h"

namespace {

TEST(RefinementPool, RefusedWorkingMatrixLeavesTheFlowAndNoBlocks) {
  // The binding is made at the first allocation of the process.
  druMemFree(nullptr, druMemAlloc(nullptr, 1, 0, 0, "warmup", 0));
  const nerktest::PoolHooks pool;
  ASSERT_TRUE(pool.loaded()) << "test double not loaded";

  const int32_t u8 = nerkMatMakeType(kNerkMat8U, 1), f32 = nerkMatMakeType(kNerkMat32F, 1);
  const int w = 30, h = 20;
  nerkMat i0(h, w, u8), i1(h, w, u8), ux(h, w, f32), uy(h, w, f32);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      i0.at<uint8_t>(y, x) = static_cast<uint8_t>(128 + 60 * std::sin(0.4 * x + 0.3 * y));
      i1.at<uint8_t>(y, x) = static_cast<uint8_t>(128 + 60 * std::sin(0.4 * x + 0.3 * y - 0.5));
    }
  }

  // How many blocks one run takes.
  int needed = 0;
  {
    druDisVariationalRefinement probe;
    ux.setTo(0.25);
    const int before = pool.allocs();
    ASSERT_EQ(probe.calc(i0, i1, ux, uy), 0);
    needed = pool.allocs() - before;
    ASSERT_GT(needed, 1);
  }
  for (int allowed : {0, 1, needed / 2, needed - 1}) {
    ux.setTo(0.25);
    uy.setTo(-0.5);
    const int liveBefore = pool.live();
    {
      druDisVariationalRefinement r;
      nerktest::LogCapture log;
      pool.failAfter(allowed);
      EXPECT_EQ(r.calc(i0, i1, ux, uy), 5) << allowed << " blocks allowed";
      pool.failAfter(-1);
      EXPECT_TRUE(log.contains("ret=5", "LOG_DBG"));
      EXPECT_EQ(pool.live(), liveBefore) << "blocks kept after a failed run";
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          ASSERT_EQ(ux.at<float>(y, x), 0.25f);
          ASSERT_EQ(uy.at<float>(y, x), -0.5f);
        }
      }
      // The object stays usable.
      EXPECT_EQ(r.calc(i0, i1, ux, uy), 0);
    }
    EXPECT_EQ(pool.live(), liveBefore);
  }
}

}  // namespace
