// Priority inheritance: while a real-time thread waits for a PriorityMutex, its normal-priority
// holder runs at the waiter's priority, so ordinary work that preempted it cannot keep it from
// letting go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "support/priority_mutex.hpp"
#include "support/testing/posix_priority.hpp"

namespace {

using namespace std::chrono_literals;
using support::testing::real_time_allowed;

// The priority the holder saw while it held `mutex` and a SCHED_FIFO thread waited for it through
// `wait` (given up after 10 s, which only a missing boost takes).
template <class Wait>
int holder_priority_while_real_time_waits(Wait wait) {
  support::PriorityMutex mutex;
  std::atomic<bool> held{false};
  std::atomic<bool> waiting{false};
  std::atomic<int> seen{1000};
  std::jthread holder([&] {
    std::lock_guard lock(mutex);
    held = true;
    while (!waiting) {
      std::this_thread::yield();
    }
    seen = support::testing::wait_for_real_time_boost(10s);
  });
  while (!held) {
    std::this_thread::yield();
  }
  std::atomic<bool> got{false};
  std::jthread waiter([&] {
    EXPECT_TRUE(support::testing::make_current_thread_fifo(1));
    waiting = true;
    got = wait(mutex);
    if (got) {
      mutex.unlock();
    }
  });
  waiter.join();
  holder.join();
  EXPECT_TRUE(got);
  return seen;
}

TEST(PriorityMutexPosix, AWaitingRealTimeThreadLendsItsPriorityToTheHolder) {
  if (!real_time_allowed()) {
    GTEST_SKIP() << "no right to real-time scheduling here";
  }
  // -1 - priority: the holder ran at the waiter's SCHED_FIFO 1 while it waited.
  EXPECT_EQ(holder_priority_while_real_time_waits([](support::PriorityMutex& m) {
              m.lock();
              return true;
            }),
            -2)
      << "lock()";
  EXPECT_EQ(
      holder_priority_while_real_time_waits([](support::PriorityMutex& m) { return m.try_lock_for(60s); }),
      -2)
      << "try_lock_for()";
}

}  // namespace
