// The engine's side thread: a posted step runs once, off the caller's thread, and wait()
// returns only after it; without the thread the step runs on the caller; stop() after a post
// still runs the step.
#include "side_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

struct Step {
  std::thread::id ranOn;
  int runs = 0;
  int value = 0;  // written by the step, read by the caller after wait()
  std::atomic<bool> release{true};
  static void call(void* ctx) {
    auto* s = static_cast<Step*>(ctx);
    while (!s->release.load()) std::this_thread::yield();
    s->ranOn = std::this_thread::get_id();
    ++s->runs;
    s->value = 42 + s->runs;
  }
};

TEST(SideTask, RunsEachPostedStepOnceOffTheCallerAndWaitReturnsAfterIt) {
  SideTask side;
  ASSERT_TRUE(side.start());
  ASSERT_TRUE(side.start()) << "a second start keeps the thread";
  Step step;
  for (int round = 1; round <= 200; ++round) {
    // Held back on the first round, so that wait() has to block for it.
    step.release = round != 1;
    side.post(&Step::call, &step);
    if (round == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_EQ(step.runs, 0);
      step.release = true;
    }
    side.wait();
    ASSERT_EQ(step.runs, round);
    ASSERT_EQ(step.value, 42 + round);
    ASSERT_NE(step.ranOn, std::this_thread::get_id());
  }
  side.wait();  // nothing posted: returns at once
  EXPECT_EQ(step.runs, 200);
}

TEST(SideTask, WithoutItsThreadTheStepRunsOnTheCaller) {
  SideTask side;
  Step step;
  side.post(&Step::call, &step);
  EXPECT_EQ(step.runs, 1);
  EXPECT_EQ(step.ranOn, std::this_thread::get_id());
  side.wait();
  ASSERT_TRUE(side.start());
  side.stop();
  side.stop();
  EXPECT_FALSE(side.running());
  side.post(&Step::call, &step);
  EXPECT_EQ(step.runs, 2);
  EXPECT_EQ(step.ranOn, std::this_thread::get_id());
}

TEST(SideTask, StopRunsAStepPostedBeforeIt) {
  Step step;
  {
    SideTask side;
    ASSERT_TRUE(side.start());
    side.post(&Step::call, &step);
    side.stop();
    EXPECT_EQ(step.runs, 1);
    side.wait();
    ASSERT_TRUE(side.start()) << "the thread starts again after a stop";
    side.post(&Step::call, &step);
  }  // the destructor stops it
  EXPECT_EQ(step.runs, 2);
}

}  // namespace
