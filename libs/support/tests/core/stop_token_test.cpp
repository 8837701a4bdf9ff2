// Stop tokens across threads, as every stoppable wait uses them. The standard library of the Windows
// build could lose the wake-up a stop callback's destructor waits for and hang there for ever
// (cmake/windows/libstdcxx.cmake).
#include <atomic>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

namespace {

std::atomic<int> spun{0};

void spin(int iterations) {
  for (int i = 0; i < iterations; ++i) {
    spun.store(i, std::memory_order_relaxed);
  }
}

// Each round destroys a callback while another thread runs it, so the destructor has to wait for
// its end; the callback's length shifts from round to round, and so does the moment it ends. With
// the lost wake-up, one of the first few hundred rounds hangs.
TEST(StopCallback, DestroyedWhileAnotherThreadRunsItWaitsForItsEnd) {
  constexpr int kRounds = 400;
  std::stop_source* source = nullptr;
  std::atomic<int> requested{0};
  std::atomic<int> stopped{0};
  std::atomic<bool> running{false};
  int ended_early = 0;  // rounds in which the destructor returned while the callback still ran
  std::jthread stopper([&] {
    for (int round = 1; round <= kRounds; ++round) {
      while (requested.load() != round) {
        std::this_thread::yield();
      }
      source->request_stop();
      stopped = round;
    }
  });
  for (int round = 1; round <= kRounds; ++round) {
    std::stop_source current;
    source = &current;
    {
      std::stop_callback callback(current.get_token(), [&] {
        running = true;
        spin((round % 64) * 50);
        running = false;
      });
      requested = round;
      while (!running.load() && stopped.load() != round) {
        std::this_thread::yield();
      }
    }
    ended_early += running.load() ? 1 : 0;
    while (stopped.load() != round) {
      std::this_thread::yield();
    }
  }
  EXPECT_EQ(ended_early, 0);
}

}  // namespace
