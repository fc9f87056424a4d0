/*
 * Tests the shared memory allocator through its C interface: a buffer is a descriptor plus a
 * mapped address, and both belong to the handle that allocated them. Each test allocates through
 * the fixture's handle and must release its buffers before the test ends, since the handle can be
 * given back only when its live count is zero. Release takes the descriptor and address by pointer
 * and clears them, so tests that need the old values copy them first.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "nerk_share_buffer.h"

namespace {

// One allocation handle per test, given back at the end.
class ShareBuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = nerkCreateShareBufAllocHandler();
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    // The hook takes no handle, so a count left armed by a test that stopped early could fail an
    // allocation in a later one.
    nerkShareBufFailAfter(-1);
    EXPECT_EQ(nerkShareBufLiveCount(handle_), 0) << "buffers left behind";
    EXPECT_EQ(nerkReleaseShareBufAllocHandler(&handle_), 0);
    EXPECT_EQ(handle_, nullptr);
  }
  void* handle_ = nullptr;
};

TEST_F(ShareBuffer, MemoryIsSharedThroughTheDescriptor) {
  // 12305 bytes, not a whole number of pages. The allocator may round the file up, hence the "at
  // least" comparison with st_size.
  const uint64_t size = 3 * 4096 + 17;
  int32_t fd = -1;
  void* addr = nullptr;
  ASSERT_EQ(nerkShareBufAlloc(&handle_, size, &fd, &addr), 0);
  ASSERT_GE(fd, 1);
  ASSERT_NE(addr, nullptr);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_GE(static_cast<uint64_t>(st.st_size), size);

  auto* cpu = static_cast<uint8_t*>(addr);
  for (uint64_t i = 0; i < size; ++i) cpu[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(nerkShareBufCPUSyncStart(handle_, fd, 3, 0, 0), 0);
  EXPECT_EQ(nerkShareBufCPUSyncEnd(handle_, fd, 3, 0, 0), 0);

  // A second mapping of the same descriptor sees the writes, and writes back through it.
  void* second = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(second, MAP_FAILED);
  auto* other = static_cast<uint8_t*>(second);
  EXPECT_EQ(std::memcmp(other, cpu, size), 0);
  // The last byte held 12304 * 7 mod 256 = 0x70, so reading 0xA5 through the first mapping can
  // only come from this write.
  other[size - 1] = 0xA5;
  EXPECT_EQ(cpu[size - 1], 0xA5);
  ::munmap(second, size);

  EXPECT_EQ(nerkShareBufLiveCount(handle_), 1);
  ASSERT_EQ(nerkShareBufRelease(&handle_, &fd, &addr), 0);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(addr, nullptr);
  EXPECT_EQ(nerkShareBufLiveCount(handle_), 0);
}

TEST_F(ShareBuffer, ReleaseClosesTheDescriptor) {
  int32_t fd = -1;
  void* addr = nullptr;
  ASSERT_EQ(nerkShareBufAlloc(&handle_, 4096, &fd, &addr), 0);
  // Release sets fd to -1, so the number is kept to ask the system whether it is still open.
  int32_t kept = fd;
  ASSERT_EQ(nerkShareBufRelease(&handle_, &fd, &addr), 0);
  EXPECT_EQ(::fcntl(kept, F_GETFD), -1);
}

TEST_F(ShareBuffer, BadRequestsGiveNonZeroStatuses) {
  int32_t fd = -1;
  void* addr = nullptr;
  ASSERT_EQ(nerkShareBufAlloc(&handle_, 4096, &fd, &addr), 0);
  // The refused releases work on copies, which keeps fd and addr intact for the real release
  // further down.
  int32_t fd2 = fd;
  void* addr2 = addr;

  // Another handle cannot release this handle's buffer.
  void* foreign = nerkCreateShareBufAllocHandler();
  ASSERT_NE(foreign, nullptr);
  EXPECT_NE(nerkShareBufRelease(&foreign, &fd2, &addr2), 0);
  EXPECT_NE(nerkShareBufCPUSyncStart(foreign, fd, 3, 0, 0), 0);
  EXPECT_EQ(nerkReleaseShareBufAllocHandler(&foreign), 0);

  // A handle with live buffers stays.
  EXPECT_NE(nerkReleaseShareBufAllocHandler(&handle_), 0);
  EXPECT_NE(handle_, nullptr);

  // A wrong address for the descriptor is refused.
  void* wrong = static_cast<uint8_t*>(addr) + 1;
  EXPECT_NE(nerkShareBufRelease(&handle_, &fd2, &wrong), 0);

  ASSERT_EQ(nerkShareBufRelease(&handle_, &fd, &addr), 0);
  // Double release, with the original values and with the cleared ones.
  EXPECT_NE(nerkShareBufRelease(&handle_, &fd2, &addr2), 0);
  EXPECT_NE(nerkShareBufRelease(&handle_, &fd, &addr), 0);
  EXPECT_NE(nerkShareBufCPUSyncEnd(handle_, fd2, 3, 0, 0), 0);

  EXPECT_NE(nerkShareBufAlloc(&handle_, 0, &fd, &addr), 0);
  EXPECT_NE(nerkShareBufAlloc(nullptr, 16, &fd, &addr), 0);
  // The address of a local was not handed out by the create call. Its live count is -1, which
  // tells an unknown handle from an empty one with 0.
  void* unknown = &fd;
  EXPECT_NE(nerkShareBufAlloc(&unknown, 16, &fd, &addr), 0);
  EXPECT_EQ(nerkShareBufLiveCount(unknown), -1);
  EXPECT_NE(nerkReleaseShareBufAllocHandler(&unknown), 0);
}

TEST_F(ShareBuffer, FailAfterFailsExactlyOneAllocation) {
  std::vector<std::pair<int32_t, void*>> bufs(3);
  // Two allocations pass, the third fails and the fourth passes again.
  nerkShareBufFailAfter(2);
  ASSERT_EQ(nerkShareBufAlloc(&handle_, 128, &bufs[0].first, &bufs[0].second), 0);
  ASSERT_EQ(nerkShareBufAlloc(&handle_, 128, &bufs[1].first, &bufs[1].second), 0);
  // Marker values that a successful allocation would overwrite, so that any write by the failing
  // call shows.
  int32_t fd = 77;
  void* addr = &fd;
  EXPECT_NE(nerkShareBufAlloc(&handle_, 128, &fd, &addr), 0);
  EXPECT_EQ(fd, 77) << "outputs touched by a failed allocation";
  EXPECT_EQ(addr, &fd);
  EXPECT_EQ(nerkShareBufLiveCount(handle_), 2);
  // The hook disarms itself after firing.
  ASSERT_EQ(nerkShareBufAlloc(&handle_, 128, &bufs[2].first, &bufs[2].second), 0);
  EXPECT_EQ(nerkShareBufLiveCount(handle_), 3);
  for (auto& b : bufs) ASSERT_EQ(nerkShareBufRelease(&handle_, &b.first, &b.second), 0);
}

}  // namespace
