/*
 * Tests VirtualClock by having one thread sleep on it while the test thread moves time.
 * wait_for_sleepers blocks until the given number of threads are parked in sleep_for. advance then
 * moves virtual time and releases every sleeper whose deadline has passed. A stop token ends a
 * sleep early, and sleep_for then returns false. The system clock is held to the same true/false
 * result.
 */
#include "support/clock.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace support {
namespace {

using namespace std::chrono_literals;

TEST(VirtualClock, SleepEndsOnlyWhenEnoughTimeIsAdvanced) {
  VirtualClock clock;
  const auto start = clock.steady_now();
  std::atomic<bool> woke{false};
  std::jthread sleeper([&] {
    clock.sleep_for(250ms);
    woke = true;
  });
  // The sleeper must be parked before time moves, so that both advances below count against its
  // 250ms.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(249ms);
  // This real pause lets the sleeper run, so a wake-up after only 249ms would show in woke by now.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(woke);
  clock.advance(1ms);
  sleeper.join();
  EXPECT_TRUE(woke);
  // Virtual time moved exactly 249 + 1 = 250ms, and sleeping itself added nothing to it.
  EXPECT_EQ(clock.steady_now() - start, 250ms);
}

TEST(VirtualClock, StopEndsASleepEarly) {
  VirtualClock clock;
  std::stop_source stop;
  bool completed = true;
  // completed starts true, so only a false return from sleep_for can pass the expectation below.
  std::jthread sleeper([&] { completed = clock.sleep_for(1h, stop.get_token()); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  stop.request_stop();
  sleeper.join();
  EXPECT_FALSE(completed);
}

TEST(VirtualClock, UnixMillisFollowsSystemTime) {
  VirtualClock clock;
  // A fresh VirtualClock reports this fixed starting value in milliseconds, and advance adds to
  // it: 1500ms later it reads 1'700'000'001'500.
  EXPECT_EQ(clock.unix_millis(), 1'700'000'000'000u);
  clock.advance(1500ms);
  EXPECT_EQ(clock.unix_millis(), 1'700'000'001'500u);
}

TEST(SystemClock, StoppedSleepReturnsFalse) {
  std::stop_source stop;
  stop.request_stop();
  // Because the stop was requested beforehand, the real clock returns false without waiting the
  // hour, while a plain 1ms sleep completes with true.
  EXPECT_FALSE(system_clock().sleep_for(1h, stop.get_token()));
  EXPECT_TRUE(system_clock().sleep_for(1ms));
}

}  // namespace
}  // namespace support

namespace support {
namespace {

using namespace std::chrono_literals;

TEST(VirtualClock, SleepWithStopAlreadyRequestedReturnsAtOnce) {
  VirtualClock clock;
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(clock.sleep_for(1s, stop.get_token()));
}

TEST(VirtualClock, AWokenSleeperIsNotCountedAsAsleep) {
  VirtualClock clock;
  {
    // One sleep only, so the thread cannot be asleep again when the count is read.
    std::jthread sleeper([&](std::stop_token stop) { (void)clock.sleep_for(10ms, stop); });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(10ms);
    EXPECT_EQ(clock.sleepers(), 0);  // due at once, even before the thread has run
  }
  // A loop parked again after each advance is found by wait_for_sleepers, never the old sleep.
  std::atomic<int> passes{0};
  std::jthread loop([&](std::stop_token stop) {
    while (clock.sleep_for(10ms, stop)) {
      ++passes;
    }
  });
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    // At the i-th park the loop has finished i - 1 sleeps, so passes lags the round by exactly
    // one.
    EXPECT_EQ(passes, i - 1);
    clock.advance(10ms);
  }
  // After five advances the loop has woken five times and sits in a sixth sleep, which
  // request_stop ends with false.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(passes, 5);
  loop.request_stop();
}

}  // namespace
}  // namespace support
