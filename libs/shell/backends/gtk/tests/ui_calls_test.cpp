// Jobs handed to a UI thread by callers that may stop waiting: a job given up never runs, however
// late the UI thread comes to it; one already running is waited for; the loop's end or a dropped job
// ends the wait at once. The UI thread is a real thread running a queue, as the main loop does.
#include "shell/gtk/ui_calls.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace shell::gtk {
namespace {

using namespace std::chrono_literals;

// A queue of jobs that the test runs when it chooses (the UI thread being busy until then).
class Queue {
 public:
  UiCalls::Post post() {
    return [this](std::function<void()> job) {
      {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
      }
      changed_.notify_all();
    };
  }
  void wait_for_jobs(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return jobs_.size() >= count; });
  }
  // Runs what is queued on a thread of its own, as the UI thread would once free.
  void run_on_ui_thread() {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(jobs_);
    }
    std::thread([&jobs] {
      for (auto& job : jobs) {
        job();
      }
      jobs.clear();
    }).join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
};

// A caller on a thread of its own whose job sets `ran`; returns once that job is queued.
std::future<UiCallOutcome> queued_call(UiCalls& calls, Queue& queue, bool& ran,
                                       std::chrono::seconds timeout) {
  auto caller = std::async(std::launch::async, [&calls, &queue, &ran, timeout] {
    return calls.call(
        queue.post(), [&ran] { ran = true; }, timeout);
  });
  queue.wait_for_jobs(1);
  return caller;
}

TEST(UiCalls, AJobRunsOnlyWhileItsCallerWaitsForIt) {
  UiCalls calls;
  Queue queue;
  bool ran = false;
  EXPECT_EQ(calls.call(
                queue.post(), [&] { ran = true; }, 10s),
            UiCallOutcome::Closed)
      << "before the loop runs";
  EXPECT_FALSE(ran);
  calls.open();

  // Taken in time: the caller returns once the job has run.
  auto caller = queued_call(calls, queue, ran, 60s);
  queue.run_on_ui_thread();
  EXPECT_EQ(caller.get(), UiCallOutcome::Ran);
  EXPECT_TRUE(ran);

  // Not taken in time: the caller gives up, and the job never runs, however late the UI thread comes.
  {
    int local = 0;  // the caller's, gone once it has returned
    EXPECT_EQ(calls.call(
                  queue.post(), [&local] { local = 1; }, 20ms),
              UiCallOutcome::TimedOut);
    queue.run_on_ui_thread();
    EXPECT_EQ(local, 0);
  }

  // Taken, and still running when the time is over: the caller waits for its end.
  std::atomic<bool> finished{false};
  const auto run_at_once = [](std::function<void()> job) {
    std::promise<void> claimed;
    auto taken = claimed.get_future();
    std::thread([claimed = std::move(claimed), job = std::move(job)]() mutable {
      claimed.set_value();
      job();
    }).detach();
    taken.wait();
  };
  EXPECT_EQ(calls.call(
                run_at_once,
                [&finished] {
                  std::this_thread::sleep_for(200ms);  // a slow job, well past the caller's 20 ms
                  finished = true;
                },
                20ms),
            UiCallOutcome::Ran);
  EXPECT_TRUE(finished) << "returned only after the job's end";
}

TEST(UiCalls, TheLoopsEndOrADroppedJobEndsTheWaitAndTheJobNeverRuns) {
  UiCalls calls;
  Queue queue;
  calls.open();
  bool ran = false;
  auto caller = queued_call(calls, queue, ran, 600s);
  calls.close();
  EXPECT_EQ(caller.get(), UiCallOutcome::Closed);
  queue.run_on_ui_thread();  // the final drain of the loop
  EXPECT_FALSE(ran);
  EXPECT_EQ(calls.call(
                queue.post(), [&] { ran = true; }, 600s),
            UiCallOutcome::Closed)
      << "after the end";
  queue.run_on_ui_thread();
  EXPECT_FALSE(ran);

  // A queue that destroys the job unrun (the loop has ended) wakes its caller at once.
  calls.open();
  EXPECT_EQ(calls.call([](std::function<void()>) {}, [&] { ran = true; }, 600s), UiCallOutcome::Closed);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace shell::gtk
