// PriorityMutex as a plain mutex: exclusion, and the bounded wait that gives up while another
// thread holds it and succeeds once it lets go.
#include "support/priority_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(PriorityMutex, ExcludesAcrossThreads) {
  support::PriorityMutex mutex;
  long counter = 0;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5'000; ++i) {
        std::lock_guard lock(mutex);
        ++counter;
      }
    });
  }
  threads.clear();
  EXPECT_EQ(counter, 20'000);
}

TEST(PriorityMutex, ABoundedWaitGivesUpWhileHeldAndTakesItOnceFree) {
  support::PriorityMutex mutex;
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::jthread holder([&] {
    std::lock_guard lock(mutex);
    held = true;
    while (!release) {
      std::this_thread::sleep_for(1ms);
    }
  });
  while (!held) {
    std::this_thread::yield();
  }
  EXPECT_FALSE(mutex.try_lock());
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(mutex.try_lock_for(5ms));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 5ms);  // it did wait, not just try once
  release = true;
  // Generous: the holder lets go as soon as it runs.
  EXPECT_TRUE(mutex.try_lock_for(60s));
  mutex.unlock();
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

}  // namespace
