// Runs with LD_LIBRARY_PATH at a pool library that has all nine legacy functions: every
// allocation of the image library goes to it, unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dru_image.h"
#include "dru_mem.h"
#include "dru_resize.h"
#include "log_capture.h"
#include "pool_double.h"

namespace {

TEST(MemBinding, AllNineFunctionsBindAndCallsGoThroughUnchanged) {
  nerktest::LogCapture cap;
  int marker = 0;
  void* handle = &marker;
  void* block = druMemAlloc(handle, 64, 0, 0, "someTag", 77);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(cap.lines().empty()) << cap.lines()[0].text;  // no binding message

  const nerktest::PoolHooks pool;
  ASSERT_TRUE(pool.loaded()) << "test double not loaded";
  EXPECT_EQ(pool.allocs(), 1);
  EXPECT_STREQ(pool.lastTag(), "someTag");
  EXPECT_EQ(pool.lastLine(), 77u);
  EXPECT_EQ(pool.lastHandle(), handle);
  // Not a guarded block: the pool's own malloc block has no guard bytes to check.
  druMemFree(handle, block);
  EXPECT_EQ(pool.frees(), 1);

  druImage img = druImageCreate(nullptr, 16, 8, 9);
  ASSERT_NE(img.data[0], nullptr);
  EXPECT_EQ(pool.allocs(), 2);
  EXPECT_STREQ(pool.lastTag(), "nerkCV_3_1_41_2_druImageCreateV2");
  EXPECT_EQ(druImageRelease(nullptr, &img), 0);
  EXPECT_EQ(pool.frees(), 2);
}

// The pool refuses the n-th allocation of a resize: the resize reports 5 and gives back every
// block it took.
TEST(MemBinding, ResizeAllocationFailuresReturnFiveAndFreeEverything) {
  const nerktest::PoolHooks pool;
  ASSERT_TRUE(pool.loaded()) << "test double not loaded";
  druImage src = druImageCreate(nullptr, 40, 30, 9), dst = druImageCreate(nullptr, 17, 13, 9);
  ASSERT_TRUE(src.data[0] && dst.data[0]);
  std::memset(src.data[0], 7, 40 * 30);
  const int before = pool.live();
  struct Case {
    int32_t method;
    int failAfterAllocs;
    const char* file;  // of the allocation-failure line, or null when there is none
  };
  // Bilinear: context, two row buffers, column table. Area (general path): two tables, then
  // the accumulation rows.
  const Case cases[] = {{2, 0, "dru_resize_template.h"},
                        {2, 1, "dru_resize_template.h"},
                        {2, 3, "dru_resize_template.h"},
                        {5, 0, nullptr},
                        {5, 1, nullptr},
                        {5, 2, "dru_resize_area_tables.cpp"}};
  for (const Case& c : cases) {
    nerktest::LogCapture cap;
    pool.failAfter(c.failAfterAllocs);
    EXPECT_EQ(druResize(&src, &dst, c.method, nullptr), 5)
        << "method " << c.method << " after " << c.failAfterAllocs;
    pool.failAfter(-1);
    EXPECT_EQ(pool.live(), before) << "method " << c.method << " after " << c.failAfterAllocs;
    bool logged = false;
    for (const auto& l : cap.lines()) {
      logged |= c.file && l.text.find(c.file) != std::string::npos &&
                l.text.find("ptr=(nil)") != std::string::npos;
    }
    EXPECT_EQ(logged, c.file != nullptr) << "method " << c.method << " after " << c.failAfterAllocs;
  }
  EXPECT_EQ(druResize(&src, &dst, 2, nullptr), 0);
  EXPECT_EQ(druImageRelease(nullptr, &src), 0);
  EXPECT_EQ(druImageRelease(nullptr, &dst), 0);
}

}  // namespace
