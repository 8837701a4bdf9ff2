/*
 * Tests two timer services that run on a support::VirtualClock, so time moves only when a test
 * calls advance. The manual service never fires on its own: run_due fires every timer whose
 * deadline has passed, in deadline order, and returns how many ran. The thread service fires on
 * its own thread while it sleeps on the clock. Those tests call wait_for_sleepers to be sure the
 * thread is asleep before time moves, so an advance cannot fall between the thread reading the
 * time and starting its sleep.
 */
#include "effects/timer_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace effects {
namespace {

using namespace std::chrono_literals;

// Timers are started out of order at 30, 10 and 20 ms. After 25 ms only the 10 and 20 ms ones are
// due, so run_due returns 2, they fire as 1 then 2, and the 30 ms timer stays pending.
TEST(ManualTimerService, FiresDueTimersInDeadlineOrderOnlyWhenRun) {
  support::VirtualClock clock;
  ManualTimerService timers(clock);
  std::vector<int> fired;
  timers.start(30ms, [&] { fired.push_back(3); });
  timers.start(10ms, [&] { fired.push_back(1); });
  timers.start(20ms, [&] { fired.push_back(2); });
  EXPECT_EQ(timers.next_deadline(), clock.steady_now() + 10ms);

  // Moving the clock fires nothing by itself; timers run only inside run_due.
  clock.advance(25ms);
  EXPECT_TRUE(fired.empty()) << "nothing fires until run_due";
  EXPECT_EQ(timers.run_due(), 2);
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
  EXPECT_EQ(timers.pending(), 1u);
}

TEST(ManualTimerService, CancelledTimersNeverFire) {
  support::VirtualClock clock;
  ManualTimerService timers(clock);
  bool fired = false;
  const auto id = timers.start(5ms, [&] { fired = true; });
  EXPECT_TRUE(timers.cancel(id));
  // A second cancel of the same id reports false, because the timer is already gone.
  EXPECT_FALSE(timers.cancel(id));
  clock.advance(10ms);
  EXPECT_EQ(timers.run_due(), 0);
  EXPECT_FALSE(fired);
}

TEST(ManualTimerService, ATimerStartedByAnActionRunsInTheSamePassWhenDue) {
  support::VirtualClock clock;
  ManualTimerService timers(clock);
  int fired = 0;
  // At 1 ms this action starts a 0 ms timer, which is due at once; the same run_due pass picks it
  // up, so the count is 2, not 1.
  timers.start(1ms, [&] {
    ++fired;
    timers.start(0ms, [&] { ++fired; });
  });
  clock.advance(1ms);
  EXPECT_EQ(timers.run_due(), 2);
  EXPECT_EQ(fired, 2);
}

TEST(ThreadTimerService, FiresOnItsThreadWhenTheClockReachesTheDeadline) {
  support::VirtualClock clock;
  ThreadTimerService timers(clock);
  std::promise<void> done;
  std::atomic<bool> fired{false};
  timers.start(100ms, [&] {
    fired = true;
    done.set_value();
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(99ms);
  // After 99 ms the thread has woken and gone back to sleep for the last 1 ms; waiting for it here
  // makes the not-fired check free of a race.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_FALSE(fired);
  clock.advance(1ms);
  // The 10 s bound turns a timer that never fires into a failure instead of a hang.
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(ThreadTimerService, AnEarlierTimerInterruptsTheSleepAndCancelledOnesStaySilent) {
  support::VirtualClock clock;
  ThreadTimerService timers(clock);
  std::promise<void> first;
  auto first_fired = first.get_future();
  std::atomic<int> late_fired{0};
  // The 1 s timer is started first, so the thread is already asleep toward its deadline when the
  // 10 ms timer arrives.
  const auto late = timers.start(1s, [&] { ++late_fired; });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  timers.start(10ms, [&] { first.set_value(); });
  EXPECT_TRUE(timers.cancel(late));
  // The thread re-arms its sleep for the 10 ms deadline at some moment we cannot observe; moving
  // time in small steps reaches that deadline whichever moment it was.
  auto advanced = 0ms;
  while (first_fired.wait_for(1ms) != std::future_status::ready && advanced < 500ms) {
    clock.advance(1ms);
    advanced += 1ms;
  }
  ASSERT_EQ(first_fired.wait_for(10s), std::future_status::ready);
  // Had the 10 ms timer not cut the sleep short, the loop would have run to its 500 ms cap.
  EXPECT_LT(advanced, 500ms) << "it waited for the cancelled 1 s timer";
  // Moving past the 1 s deadline shows the cancelled timer stays silent.
  clock.advance(2s);
  EXPECT_EQ(late_fired, 0);
}

// The destructor must return while the thread sleeps toward a 1 h deadline, and the timer must not
// fire on the way out.
TEST(ThreadTimerService, DestructionWithPendingTimersDoesNotHang) {
  support::VirtualClock clock;
  std::atomic<bool> fired{false};
  {
    ThreadTimerService timers(clock);
    timers.start(1h, [&] { fired = true; });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
  }
  EXPECT_FALSE(fired);
}

}  // namespace
}  // namespace effects
