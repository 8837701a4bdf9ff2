// The wake-up hint keeps the thread a normal time-sharing thread at its own nice value.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <thread>

#include "support/thread_wakeups.hpp"

namespace {

TEST(ThreadWakeups, TheThreadStaysTimeSharingAtItsNiceValue) {
  int policy = -1;
  int nice_before = 0;
  int nice_after = 1000;
  std::thread([&] {
    nice_before = getpriority(PRIO_PROCESS, 0);
    support::set_current_thread_wakeups_non_preempting();
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    nice_after = getpriority(PRIO_PROCESS, 0);
  }).join();
  EXPECT_EQ(policy, SCHED_BATCH);
  EXPECT_EQ(nice_after, nice_before);
}

}  // namespace
