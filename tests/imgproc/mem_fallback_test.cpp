// Runs where the pool library is missing or incomplete (EXPECTED_BINDING_LINE says which):
// one binding line at the first allocation, then the guarded heap for every block.
#include <gtest/gtest.h>

#include <cstring>

#include "dru_mem.h"
#include "log_capture.h"

namespace {

TEST(MemBinding, OneLineAtFirstUseThenGuardedHeap) {
  nerktest::LogCapture cap;
  auto* a = static_cast<uint8_t*>(druMemAlloc(nullptr, 24, 0, 0, "test", __LINE__));
  ASSERT_NE(a, nullptr);
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, EXPECTED_BINDING_LINE);
  EXPECT_EQ(lines[0].tag, "LOG_DBG");
  EXPECT_EQ(lines[0].priority, NERK_LOG_DEBUG);

  auto* b = static_cast<uint8_t*>(druMemAlloc(nullptr, 8, 0, 0, "test", __LINE__));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(cap.lines().size(), 1u);  // the binding is decided once
  int32_t size = 0;
  std::memcpy(&size, b - 32, 4);
  EXPECT_EQ(size, 8);
  b[8] = 0;  // damage the tail guard: only the guarded heap notices
  druMemFree(nullptr, b);
  EXPECT_TRUE(cap.contains("error, memory out of tail bounds  2 to 0\n", "LOG_DBG"));
  druMemFree(nullptr, a);
}

}  // namespace
