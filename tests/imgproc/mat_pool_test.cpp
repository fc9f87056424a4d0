// Matrix buffers through a counting pool library: which allocator a buffer comes from, when it
// is given back, and what a refused allocation does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dru_resize.h"
#include "nerk_mat.h"
#include "pool_double.h"

namespace {

class MatPool : public testing::Test {
 protected:
  void SetUp() override {
    // The binding is made at the first allocation of the process.
    druMemFree(nullptr, druMemAlloc(nullptr, 1, 0, 0, "warmup", 0));
    pool = nerktest::PoolHooks();
    ASSERT_TRUE(pool.loaded()) << "test double not loaded";
  }
  nerktest::PoolHooks pool;
};

TEST_F(MatPool, HandleBuffersComeFromThePoolAndGoBackThroughIt) {
  int marker = 0;
  const int before = pool.live(), allocsBefore = pool.allocs();
  {
    nerkMat m(&marker, 4, 4, kNerkMat32F);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(pool.live(), before + 1);
    EXPECT_STREQ(pool.lastTag(), "create");
    EXPECT_EQ(pool.lastHandle(), &marker);
    nerkMat s(&marker, nerkMatSize{5, 3}, kNerkMat8U);
    EXPECT_EQ(s.rows, 3);
    EXPECT_EQ(s.cols, 5);
    EXPECT_EQ(pool.live(), before + 2);
  }
  EXPECT_EQ(pool.live(), before);
  EXPECT_EQ(pool.lastHandle(), &marker);  // freed with the handle it was taken with
  // Without a handle the buffer is a guarded heap block: the pool sees nothing.
  nerkMat g(4, 4, kNerkMat8U);
  EXPECT_EQ(pool.allocs(), allocsBefore + 2);
}

TEST_F(MatPool, AViewOutlivesItsParentsRelease) {
  const int before = pool.live();
  nerkMat parent(nullptr, 6, 6, kNerkMat8U);
  parent.setTo(3);
  nerkMat view = nerkMat::subMatrix(parent, 1, 1, 2, 2);
  nerkMat copy(parent);
  parent.release();
  EXPECT_TRUE(parent.empty());
  EXPECT_EQ(pool.live(), before + 1);
  copy.release();
  EXPECT_EQ(pool.live(), before + 1);
  EXPECT_EQ(view.at<uint8_t>(1, 1), 3);  // still readable
  view.release();
  EXPECT_EQ(pool.live(), before);
}

TEST_F(MatPool, ARefusedAllocationLeavesTheMatrixEmpty) {
  nerkMat m(nullptr, 2, 2, kNerkMat8U);
  ASSERT_FALSE(m.empty());
  const int before = pool.live();
  pool.failAfter(0);
  testing::internal::CaptureStdout();
  m.create(nullptr, 8, 8, kNerkMat16U);
  const std::string out = testing::internal::GetCapturedStdout();
  pool.failAfter(-1);
  EXPECT_NE(out.find(": out of memory!\n"), std::string::npos) << out;
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.type, 0);
  EXPECT_EQ(pool.live(), before - 1);  // the previous buffer was given back

  // The difference kernel makes its destination through the handle form; a refused one leaves
  // the destination empty and nothing allocated.
  nerkMat a(3, 3, kNerkMat8U), b(3, 3, kNerkMat8U), d;
  a.setTo(1);
  b.setTo(1);
  pool.failAfter(0);
  testing::internal::CaptureStdout();
  d = a - b;
  testing::internal::GetCapturedStdout();
  pool.failAfter(-1);
  EXPECT_TRUE(d.empty());
  EXPECT_EQ(pool.live(), before - 1);
  d = a - b;
  EXPECT_FALSE(d.empty());
  EXPECT_EQ(pool.live(), before);
  EXPECT_STREQ(pool.lastTag(), "create");
}

}  // namespace

namespace {

// The two-plane 4:2:0 2x enlargement takes its chroma work rows from the pool under the name of
// its routine, and a refused work block fails the resize with 5 and returns every block.
TEST_F(MatPool, NvEnlargementTakesItsChromaRowsUnderItsOwnTag) {
  druImage src = druImageCreate(nullptr, 32, 16, kDruFormatNv12);
  druImage dst = druImageCreate(nullptr, 64, 32, kDruFormatNv12);
  ASSERT_NE(src.data[0], nullptr);
  ASSERT_NE(dst.data[0], nullptr);
  std::memset(src.data[0], 100, 32 * 16 * 3 / 2);
  const int live = pool.live(), allocs = pool.allocs();
  EXPECT_EQ(druResize(&src, &dst, kDruResizeBilinear, nullptr), 0);
  EXPECT_GT(pool.allocs(), allocs);
  EXPECT_STREQ(pool.lastTag(), "UpScale2UV_NEON_POS");
  EXPECT_EQ(pool.live(), live);
  EXPECT_EQ(dst.data[1][0], 100);  // the chroma plane was written

  pool.failAfter(0);
  EXPECT_EQ(druResize(&src, &dst, kDruResizeBilinear, nullptr), 5);
  pool.failAfter(-1);
  EXPECT_EQ(pool.live(), live);
  druImageRelease(nullptr, &dst);
  druImageRelease(nullptr, &src);
}

}  // namespace
