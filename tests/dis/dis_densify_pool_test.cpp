// The densification's scratch blocks through a counting pool library: a refused block is
// logged, leaves the level's flow rows as they were and gives every block back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dis_densify.h"
#include "dis_stripes.h"
#include "dru_mem.h"
#include "log_capture.h"
#include "pool_double.h"

namespace {

TEST(DensifyPool, RefusedScratchLeavesTheFlowAndNoBlocks) {
  druMemFree(nullptr, druMemAlloc(nullptr, 1, 0, 0, "warmup", 0));
  const nerktest::PoolHooks pool;
  ASSERT_TRUE(pool.loaded()) << "test double not loaded";

  // 70 x 20 with ps 8: stride 4 (two blocks of lanes, pairs and single columns; patch by patch
  // where this processor has the vector copy) and stride 3 (counts up to 3: always by rows).
  for (const int s : {4, 3}) {
    SCOPED_TRACE("stride " + std::to_string(s));
    const int w = 70, h = 20, nx = (w - 8) / s + 1, ny = (h - 8) / s + 1, pad = 8;
    std::vector<uint8_t> i0(static_cast<size_t>(w) * (h + pad)), i1(i0.size());
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        i0[y * w + x] = static_cast<uint8_t>(128 + 60 * std::sin(0.4 * x + 0.3 * y));
        i1[y * w + x] = static_cast<uint8_t>(128 + 60 * std::sin(0.4 * x + 0.3 * y - 0.5));
      }
    }
    std::vector<float> sx(static_cast<size_t>(nx) * ny, 0.75f), sy(sx.size(), -0.5f);
    std::vector<float> ux(static_cast<size_t>(w) * h), uy(ux.size());
    druImage uxImg{kDruFormatF32, w, h, {reinterpret_cast<uint8_t*>(ux.data())}, {4 * w}};
    druImage uyImg{kDruFormatF32, w, h, {reinterpret_cast<uint8_t*>(uy.data())}, {4 * w}};
    dis::DensificationBody body{};
    body.level = {w, h, 8, s, nx, sx.data(), sy.data(), i0.data(), w, i1.data(), w};
    body.stripes = 8;
    body.stripeHeight = dis::stripeHeight(h, 8);
    body.ux = &uxImg;
    body.uy = &uyImg;

    const int before = pool.allocs();
    const int liveBefore = pool.live();
    EXPECT_EQ(dis::runStripes(body, 8), 0);
    const int needed = pool.allocs() - before;
    // By rows: three rows and the block of patch columns and expanded rows; patch by patch one
    // block of term rows.
    const bool byPatches = dis::densifyByPatchesFast() && dis::densifyByPatchesFits(body.level);
    EXPECT_EQ(byPatches, s == 4 && dis::densifyByPatchesFast());
    ASSERT_GE(needed, byPatches ? 1 : 4);
    EXPECT_STREQ(pool.lastTag(), "operator()");
    EXPECT_EQ(pool.live(), liveBefore);
    // Constant patch flows densify to themselves.
    EXPECT_NEAR(ux[5 * w + 33], 0.75f, 1e-6f);
    EXPECT_NEAR(uy[17 * w + 69], -0.5f, 1e-6f);

    for (int allowed = 0; allowed < needed; ++allowed) {
      std::fill(ux.begin(), ux.end(), 3.0f);
      std::fill(uy.begin(), uy.end(), -3.0f);
      nerktest::LogCapture log;
      pool.failAfter(allowed);
      EXPECT_EQ(dis::runStripes(body, 8), 0);
      pool.failAfter(-1);
      EXPECT_TRUE(log.contains("ptr=", "LOG_DBG")) << allowed << " blocks allowed";
      EXPECT_EQ(pool.live(), liveBefore) << allowed << " blocks allowed";
      for (size_t i = 0; i < ux.size(); ++i) {
        ASSERT_EQ(ux[i], 3.0f) << allowed << " blocks allowed, pixel " << i;
        ASSERT_EQ(uy[i], -3.0f) << allowed << " blocks allowed, pixel " << i;
      }
    }
  }
}

}  // namespace
