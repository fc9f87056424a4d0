/*
 * Checks that an allocator takes one share-buffer handle when constructed and gives it back
 * through clear(), whether a test calls that directly or the destructor runs it. The tests keep
 * their own copy of the handle value, because clear() nulls the member on success, and ask
 * nerkShareBufLiveCount about it afterwards: zero or more is the number of buffers still held, -1
 * means the handle is gone. A refused release is followed on both routes, as an exception from
 * clear() and as a log line from the destructor.
 */
#include "memory_allocator.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "hux_error.h"
#include "log_capture.h"
#include "share_buffer.h"

namespace {

using nerktest::LogCapture;

TEST(MemoryAllocator, HoldsOneHandleForItsLifetime) {
  LogCapture cap;
  void* handle = nullptr;
  {
    SimpleDMAMemoryAllocator alloc;
    handle = alloc.handle;
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(nerkShareBufLiveCount(handle), 0);
    EXPECT_EQ(alloc.count, 0u);
  }
  EXPECT_EQ(nerkShareBufLiveCount(handle), -1) << "handle not given back";
  EXPECT_EQ(cap.count("call SimpleDMAMemoryAllocator.clear() successfully!"), 1);
  EXPECT_TRUE(cap.contains("[memory_allocator.cpp]["));
  EXPECT_TRUE(cap.contains("][clear] call SimpleDMAMemoryAllocator.clear()"));
}

TEST(MemoryAllocator, ClearReleasesHeldBuffersBeforeTheHandle) {
  SimpleDMAMemoryAllocator alloc;
  int32_t fd = -1;
  void* addr = nullptr;
  ASSERT_EQ(nerkShareBufAlloc(&alloc.handle, 4096, &fd, &addr), 0);
  alloc.pointers.emplace(addr, std::make_unique<SimpleDMAMemoryAllocator::InternalPointer>(
                                   alloc.handle, addr, fd, 4096));
  // No service allocation stands behind this made-up address, so it adds nothing to the live
  // count, which is 1 below for the one real buffer.
  alloc.externals.emplace(reinterpret_cast<void*>(0x1000), 16);
  alloc.count = 5;
  void* handle = alloc.handle;
  EXPECT_EQ(nerkShareBufLiveCount(handle), 1);
  alloc.clear();
  EXPECT_TRUE(alloc.pointers.empty());
  EXPECT_TRUE(alloc.externals.empty());
  EXPECT_EQ(alloc.count, 0u);
  EXPECT_EQ(alloc.handle, nullptr);
  EXPECT_EQ(nerkShareBufLiveCount(handle), -1);
  // The destructor's clear() finds the handle given back and leaves it alone (no error).
}

TEST(MemoryAllocator, RefusedHandleReleaseRaisesWithTheStatus) {
  LogCapture cap;
  int32_t fd = -1;
  void* addr = nullptr;
  void* handle = nullptr;
  {
    SimpleDMAMemoryAllocator alloc;
    handle = alloc.handle;
    // A buffer the allocator does not know keeps the handle busy.
    ASSERT_EQ(nerkShareBufAlloc(&handle, 64, &fd, &addr), 0);
    try {
      alloc.clear();
      FAIL() << "clear() did not raise";
    } catch (const hux::Error& e) {
      std::string what = e.what();
      EXPECT_NE(what.find("SimpleDMAMemoryAllocator"), std::string::npos) << what;
      EXPECT_NE(what.find("nerkReleaseShareBufAllocHandler"), std::string::npos) << what;
      EXPECT_NE(what.find(std::to_string(-EBUSY)), std::string::npos) << what;
      EXPECT_NE(what.find("Exception raised from clear at "), std::string::npos) << what;
    }
    // A refused release must leave the member set, or the destructor would have no handle to try
    // again with.
    EXPECT_EQ(alloc.handle, handle);
    EXPECT_FALSE(cap.contains("clear() successfully"));
    // The destructor meets the same refusal: logged, not thrown.
  }
  EXPECT_TRUE(cap.contains("nerkReleaseShareBufAllocHandler failed, status -16"));
  EXPECT_EQ(nerkShareBufLiveCount(handle), 1);
  // The buffer has to go first: while it is live, the handle would be refused again.
  ASSERT_EQ(nerkShareBufRelease(&handle, &fd, &addr), 0);
  EXPECT_EQ(nerkReleaseShareBufAllocHandler(&handle), 0);
}

TEST(MemoryAllocator, NullHandleIsStillHandedToTheService) {
  SimpleDMAMemoryAllocator alloc;
  ASSERT_EQ(nerkReleaseShareBufAllocHandler(&alloc.handle), 0);
  ASSERT_EQ(alloc.handle, nullptr);
  // The stand-in refuses a null handle, so clear() raises; a service that accepted it would not.
  EXPECT_THROW(alloc.clear(), hux::Error);
}

}  // namespace
