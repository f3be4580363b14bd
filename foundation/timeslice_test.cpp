/*
 * Checks the clock, the slice and the delay by installing small pumps that count their calls. The
 * fixture resets the hooks and the shutdown flag after each test, because they outlive it. Time
 * limits have generous upper bounds, so a busy machine does not fail them.
 */
#include "foundation/timeslice.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

namespace qv::foundation {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

class TimeSliceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The pumps capture locals of the test body by reference, so they must not stay installed once
    // it has ended.
    SetMessagePump(nullptr);
    SetShutdownHandler(nullptr);
    ProgShutDown = false;
  }
};

TEST_F(TimeSliceTest, GetMSTimeCountsMilliseconds) {
  const uint32_t a = GetMSTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const uint32_t b = GetMSTime();
  EXPECT_GE(b - a, 59u);  // two whole-millisecond readings of 60 ms or more
  EXPECT_LT(b - a, 2000u);
}

TEST_F(TimeSliceTest, WinSliceHandlesAtMostOneMessage) {
  EXPECT_FALSE(WinSlice());  // no pump: no message

  int calls = 0;
  SetMessagePump([&calls] {
    ++calls;
    return PumpResult::kHandled;
  });
  EXPECT_FALSE(WinSlice());
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(WinSlice());
  EXPECT_EQ(calls, 2);

  // With the flag set the pump is skipped, so the count stays at 2.
  ProgShutDown = true;
  EXPECT_FALSE(WinSlice());
  EXPECT_EQ(calls, 2);
}

TEST_F(TimeSliceTest, WinDelayWaitsAtLeastItsTimeAndKeepsPumping) {
  int calls = 0;
  SetMessagePump([&calls] {
    ++calls;
    return PumpResult::kNone;
  });
  // Measured on the same millisecond clock: a finer one may see 999.6 ms between two ticks 1000 apart.
  const uint32_t start = GetMSTime();
  WinDelay(1000);
  const uint32_t took = GetMSTime() - start;
  EXPECT_GE(took, 1000u);
  EXPECT_LT(took, 3000u);
  // Idle passes nap for a quarter of a millisecond, so a full second leaves room for far more than
  // 20 calls.
  EXPECT_GT(calls, 20);

  calls = 0;
  const Clock::time_point again = Clock::now();
  WinDelay(0);
  WinDelay(-5);
  EXPECT_LT(MsSince(again), 100);
  EXPECT_EQ(calls, 2);  // one slice each before the clock is read
}

TEST_F(TimeSliceTest, WinDelayReturnsAtOnceAfterShutdown) {
  int calls = 0;
  SetMessagePump([&calls] {
    ++calls;
    return PumpResult::kNone;
  });
  ProgShutDown = true;
  const Clock::time_point start = Clock::now();
  WinDelay(1000);
  EXPECT_LT(MsSince(start), 100);
  EXPECT_EQ(calls, 0);
}

TEST_F(TimeSliceTest, QuitMessageEndsTheProgramWithExitCodeZero) {
  // The statement runs in a child process, so its exit leaves the test program alive. The third
  // pump call reports the quit; if WinDelay returned instead, exit code 3 would fail the test.
  EXPECT_EXIT(
      {
        SetShutdownHandler([] { std::fprintf(stderr, "shutdown with flag %d\n", ProgShutDown ? 1 : 0); });
        int n = 0;
        SetMessagePump([&n] { return ++n < 3 ? PumpResult::kHandled : PumpResult::kQuit; });
        WinDelay(10000);
        std::fprintf(stderr, "returned\n");
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "shutdown with flag 1");
}

}  // namespace
}  // namespace qv::foundation
