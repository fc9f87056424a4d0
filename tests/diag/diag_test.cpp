/*
 * Checks the text, tag and priority of log lines, their gating by level, the elapsed-time
 * arithmetic and the messages of check errors. The logging tests construct a LogCapture before
 * they log, then read back what it collected. They share the global tnrLogLevel, so a test that
 * changes it restores the old value before its assertions, where a failed ASSERT would return
 * early.
 */
#include <gtest/gtest.h>

#include <string>

#include "dru_log.h"
#include "hux_error.h"
#include "log_capture.h"
#include "nerk_log.h"
#include "scope_timer.h"

namespace {

using nerktest::LogCapture;

TEST(LogPrint, PrefixesTagAndPassesPriority) {
  LogCapture cap;
  ektAndroidLogPrint(kLogWarn, "TNR", "value %d", 7);
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].priority, kLogWarn);
  EXPECT_EQ(lines[0].tag, "EKT_TNR");
  EXPECT_EQ(lines[0].text, "value 7");
}

// The 3000-character message is cut to 2047 characters, and the tag to 31: the 4 of the prefix
// plus 27 of the 40 given.
TEST(LogPrint, TruncatesMessageAndTag) {
  LogCapture cap;
  std::string longMsg(3000, 'm');
  std::string longTag(40, 't');
  ektAndroidLogPrint(kLogError, longTag.c_str(), "%s", longMsg.c_str());
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text.size(), 2047u);
  EXPECT_EQ(lines[0].tag, "EKT_" + std::string(27, 't'));
}

TEST(LogPrint, LevelGatesEachPriority) {
  LogCapture cap;
  const int saved = tnrLogLevel;
  // At 2, warnings and errors pass while debug, info and the timer's info line are dropped; at 0
  // even errors are, which leaves two lines.
  tnrLogLevel = 2;
  TNR_LOGD("debug");
  TNR_LOGI("info");
  TNR_LOGW("warn");
  TNR_LOGE("error");
  { ScopeTimer t("timer"); }
  tnrLogLevel = 0;
  TNR_LOGE("error at 0");
  tnrLogLevel = saved;
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "warn");
  EXPECT_EQ(lines[1].text, "error");
}

TEST(LogPrint, ErrorPatternCarriesFileLineFunction) {
  LogCapture cap;
  // The logging call must stay on the very next line, or the expected number no longer matches the
  // one in the message.
  const int line = __LINE__ + 1;
  TNR_LOGE_AT("[%s][%d][%s] failed, ret = %d.", 3);
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text,
            "[diag_test.cpp][" + std::to_string(line) + "][TestBody] failed, ret = 3.");
}

TEST(LogPrint, FileBaseName) {
  EXPECT_STREQ(nerk::fileBase("/a/b/c.cpp"), "c.cpp");
  EXPECT_STREQ(nerk::fileBase("c.cpp"), "c.cpp");
  EXPECT_STREQ(nerk::fileBase("dir/"), "");
}

TEST(ScopeTimerTest, ElapsedInSinglePrecision) {
  EXPECT_FLOAT_EQ(ScopeTimer::elapsedMs({10, 0}, {11, 500000}), 1500.0f);
  char text[32];
  // From 10.9999 s to 11.0001 s is 0.2 ms; the extra 0.000012 is float rounding near 1000, which
  // double arithmetic would not show at six decimals.
  std::snprintf(text, sizeof text, "%f",
                static_cast<double>(ScopeTimer::elapsedMs({10, 999900}, {11, 100})));
  EXPECT_STREQ(text, "0.200012");
}

TEST(ScopeTimerTest, LogsNameAndCost) {
  LogCapture cap;
  { ScopeTimer t("someScope"); }
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].priority, kLogInfo);
  EXPECT_EQ(lines[0].text.rfind("someScope cost: ", 0), 0u);
  EXPECT_NE(lines[0].text.find(" ms"), std::string::npos);
}

// The message quotes the condition as written and this function's name, so renaming either breaks
// the expected text.
void failingCheck(int n) { HUX_CHECK(n > 0); }

TEST(HuxError, CheckMessageAndLocation) {
  try {
    failingCheck(0);
    FAIL() << "no exception";
  } catch (const hux::Error& e) {
    std::string what = e.what();
    EXPECT_EQ(what.rfind("Expected n > 0 to be True, but got False.\nException raised from "
                         "failingCheck at ",
                         0),
              0u);
    EXPECT_NE(what.find("diag_test.cpp:"), std::string::npos);
    EXPECT_EQ(what.substr(what.size() - 27), " (most recent call first):\n");
  }
}

TEST(HuxError, ComposedAndEmptyMessages) {
  hux::Error e({"enqueueKernel2D", "f", 510},
               "Expected localSize[i] > 0 to be True, but got False.");
  EXPECT_STREQ(e.what(),
               "Expected localSize[i] > 0 to be True, but got False.\nException raised from "
               "enqueueKernel2D at f:510 (most recent call first):\n");
  hux::Error empty({"g", "f", 1}, "");
  EXPECT_EQ(std::string(empty.what()).rfind("\nException raised from g at f:1", 0), 0u);
  hux::Error copy = e;
  EXPECT_STREQ(copy.what(), e.what());
}

TEST(DruLog, WritesUnderLogDbgWithoutLevel) {
  LogCapture cap;
  const int saved = tnrLogLevel;
  // Level 0 silences TNR_LOGE, yet this macro's line must still arrive.
  tnrLogLevel = 0;
  DRU_LOG_RET(4);
  tnrLogLevel = saved;
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].tag, "LOG_DBG");
  EXPECT_EQ(lines[0].priority, kLogError);
  EXPECT_NE(lines[0].text.find(" ret=4\n"), std::string::npos);
}

}  // namespace
