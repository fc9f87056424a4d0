// Runs with LD_LIBRARY_PATH at a pool library that has all nine legacy functions: every
// allocation of the image library goes to it, unchanged.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dru_image.h"
#include "dru_mem.h"
#include "log_capture.h"

namespace {

template <typename Fn>
Fn poolFunction(const char* name) {
  void* lib = dlopen("libnerk.mempool.so", RTLD_NOW | RTLD_NOLOAD);
  if (lib == nullptr) return nullptr;
  void* fn = dlsym(lib, name);
  dlclose(lib);
  return reinterpret_cast<Fn>(fn);
}

TEST(MemBinding, AllNineFunctionsBindAndCallsGoThroughUnchanged) {
  nerktest::LogCapture cap;
  int marker = 0;
  void* handle = &marker;
  void* block = druMemAlloc(handle, 64, 0, 0, "someTag", 77);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(cap.lines().empty()) << cap.lines()[0].text;  // no binding message

  auto allocs = poolFunction<int (*)()>("poolDoubleAllocCount");
  auto frees = poolFunction<int (*)()>("poolDoubleFreeCount");
  auto tag = poolFunction<const char* (*)()>("poolDoubleLastTag");
  auto line = poolFunction<uint32_t (*)()>("poolDoubleLastLine");
  auto lastHandle = poolFunction<void* (*)()>("poolDoubleLastHandle");
  ASSERT_TRUE(allocs && frees && tag && line && lastHandle) << "test double not loaded";
  EXPECT_EQ(allocs(), 1);
  EXPECT_STREQ(tag(), "someTag");
  EXPECT_EQ(line(), 77u);
  EXPECT_EQ(lastHandle(), handle);
  // Not a guarded block: the pool's own malloc block has no guard bytes to check.
  druMemFree(handle, block);
  EXPECT_EQ(frees(), 1);

  druImage img = druImageCreate(nullptr, 16, 8, 9);
  ASSERT_NE(img.data[0], nullptr);
  EXPECT_EQ(allocs(), 2);
  EXPECT_STREQ(tag(), "nerkCV_3_1_41_2_druImageCreateV2");
  EXPECT_EQ(druImageRelease(nullptr, &img), 0);
  EXPECT_EQ(frees(), 2);
}

}  // namespace
