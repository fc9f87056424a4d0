// Guarded heap and the fallback binding against the platform's pool stand-in, which has the
// share-buffer functions but none of the legacy memory-manager ones.
#include <gtest/gtest.h>

#include <cstring>

#include "dru_mem.h"
#include "log_capture.h"

namespace {

using nerktest::LogCapture;

TEST(GuardedHeap, RefusesEmptyAndNegativeSizes) {
  EXPECT_EQ(druGuardedAlloc(0), nullptr);
  EXPECT_EQ(druGuardedAlloc(-1), nullptr);
  EXPECT_EQ(druGuardedAlloc(INT32_MIN), nullptr);
  druGuardedFree(nullptr);  // ignored
}

// Counted from the returned pointer, the size lies at -32, the value 1 at -24, the head guard at
// -16 to -1 and the tail guard right after the requested bytes, here 10 to 25.
TEST(GuardedHeap, BlockLayoutHasHeaderAndBothGuards) {
  auto* block = static_cast<uint8_t*>(druGuardedAlloc(10));
  ASSERT_NE(block, nullptr);
  int32_t size = 0, one = 0;
  std::memcpy(&size, block - 32, 4);
  std::memcpy(&one, block - 24, 4);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(one, 1);
  // Guard bytes rise in steps of two, from 2 at index 0 to 32 at index 15, in both guards.
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(block[-16 + i], 2 * (i + 1)) << "head " << i;
    EXPECT_EQ(block[10 + i], 2 * (i + 1)) << "tail " << i;
  }
  std::memset(block, 0xEE, 10);  // the caller's bytes are free to use
  LogCapture cap;
  druGuardedFree(block);
  EXPECT_TRUE(cap.lines().empty());
}

// One overwritten guard byte and the exact log line that the release must give for it.
struct GuardDamage {
  const char* name;
  int offset;  // relative to the block of 10 bytes
  uint8_t value;
  const char* expectedLine;
};

class GuardDamageTest : public ::testing::TestWithParam<GuardDamage> {};

// The damage is found only when the block is released; the write itself goes unreported until
// then.
TEST_P(GuardDamageTest, ReportedOnRelease) {
  const GuardDamage& c = GetParam();
  auto* block = static_cast<uint8_t*>(druGuardedAlloc(10));
  ASSERT_NE(block, nullptr);
  block[c.offset] = c.value;
  LogCapture cap;
  druGuardedFree(block);
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].tag, "LOG_DBG");
  EXPECT_EQ(lines[0].priority, NERK_LOG_ERROR);
  EXPECT_EQ(lines[0].text, c.expectedLine);
}

// The line names the expected value, then the one found. Offset 25 is tail index 15, so 32 is
// expected; offset -16 is head index 0, so 2 is. 0xFF must print as 255, not -1, so bytes are read
// as unsigned.
INSTANTIATE_TEST_SUITE_P(
    Cases, GuardDamageTest,
    ::testing::Values(
        GuardDamage{"OneBytePastEnd", 10, 0x7F, "error, memory out of tail bounds  2 to 127\n"},
        GuardDamage{"HighByteUnsigned", 10, 0xFF, "error, memory out of tail bounds  2 to 255\n"},
        GuardDamage{"LastTailByte", 25, 0, "error, memory out of tail bounds  32 to 0\n"},
        GuardDamage{"OneByteBefore", -1, 9, "error, memory out of head bounds  32 to 9\n"},
        GuardDamage{"FirstHeadByte", -16, 1, "error, memory out of head bounds  2 to 1\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// Guards are compared by value, so an overrun that happens to write the 2 already stored at tail
// index 0 leaves no trace.
TEST(GuardedHeap, WritingTheExpectedValueGoesUnnoticed) {
  auto* block = static_cast<uint8_t*>(druGuardedAlloc(10));
  ASSERT_NE(block, nullptr);
  block[10] = 2;
  LogCapture cap;
  druGuardedFree(block);
  EXPECT_TRUE(cap.lines().empty());
}

TEST(GuardedHeap, EveryDamagedByteGetsItsOwnLineHeadBeforeTail) {
  auto* block = static_cast<uint8_t*>(druGuardedAlloc(4));
  ASSERT_NE(block, nullptr);
  std::memset(block - 16, 0, 16);
  std::memset(block + 4, 0, 16);
  LogCapture cap;
  druGuardedFree(block);
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 32u);
  EXPECT_EQ(lines[0].text, "error, memory out of head bounds  2 to 0\n");
  EXPECT_EQ(lines[1].text, "error, memory out of tail bounds  2 to 0\n");
  EXPECT_EQ(lines[31].text, "error, memory out of tail bounds  32 to 0\n");
}

// The stand-in lacks the legacy functions: allocations come from the guarded heap.
TEST(MemBinding, IncompletePoolLibraryFallsBackToGuardedHeap) {
  auto* a = static_cast<uint8_t*>(druMemAlloc(nullptr, 100, 0, 0, "test", __LINE__));
  ASSERT_NE(a, nullptr);
  int32_t size = 0;
  // Finding the size 32 bytes before the block shows that it came from the guarded heap.
  std::memcpy(&size, a - 32, 4);
  EXPECT_EQ(size, 100);
  EXPECT_EQ(a[100], 2);  // tail guard in place
  // Damages the tail on purpose, so that the report proves druMemFree also goes through the
  // guarded heap.
  a[100] = 0;
  LogCapture cap;
  druMemFree(nullptr, a);
  EXPECT_TRUE(cap.contains("memory out of tail bounds  2 to 0", "LOG_DBG"));
  EXPECT_EQ(druMemAlloc(nullptr, 0, 0, 0, "test", __LINE__), nullptr);
  // This size does not fit in int32_t; as a signed value it is negative, which the guarded heap
  // refuses.
  EXPECT_EQ(druMemAlloc(nullptr, 0x80000000u, 0, 0, "test", __LINE__), nullptr);
  druMemFree(nullptr, nullptr);
}

}  // namespace
