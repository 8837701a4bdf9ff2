// The task workers: what a shutdown does to a task that is running and to one still queued.
#include "shell/task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

namespace shell {
namespace {

using namespace std::chrono_literals;

TEST(TaskPool, ShutdownAsksTheRunningTaskToStopAndStillRunsTheQueuedOne) {
  TaskPool pool(1);
  std::promise<void> started;
  std::atomic<bool> woken_by_stop{false};
  // A task that waits on its token as a zone test's tone does (two minutes: far beyond any shutdown).
  ASSERT_TRUE(pool.spawn([&](std::stop_token stop) {
    started.set_value();
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    (void)never.wait_for(lock, stop, 120s, [] { return false; });
    woken_by_stop = stop.stop_requested();
  }));
  std::atomic<bool> queued_ran{false};
  std::atomic<bool> queued_saw_stop{false};
  ASSERT_TRUE(pool.spawn([&](std::stop_token stop) {
    queued_ran = true;
    queued_saw_stop = stop.stop_requested();
  }));
  started.get_future().wait();
  pool.shutdown();
  EXPECT_TRUE(woken_by_stop.load()) << "the running task waited out its two minutes";
  EXPECT_TRUE(queued_ran.load());
  EXPECT_TRUE(queued_saw_stop.load());
  EXPECT_FALSE(pool.spawn([](std::stop_token) {}));
}

}  // namespace
}  // namespace shell
