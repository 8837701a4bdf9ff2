// The audio callback and a preempted holder of the effect list: while a real-time callback waits for
// the list, the (normal-priority) thread holding it runs at the callback's priority, so ordinary
// work that preempted the holder no longer costs the seat a buffer of silence.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../engine_test_support.hpp"
#include "engine/output_stream.hpp"
#include "support/testing/posix_priority.hpp"

namespace effects {
namespace {

using namespace std::chrono_literals;
using testing::list_of;
using testing::scripted;

TEST(EffectListPriority, AHolderRunsAtTheWaitingCallbacksPriorityUntilItLetsGo) {
  if (!support::testing::real_time_allowed()) {
    GTEST_SKIP() << "no right to real-time scheduling here";
  }
  auto list = std::make_shared<SharedEffectList>(list_of(scripted({{SeatZone::SeatFrontLeft, 1.0f}}, 0.5f)));
  auto counters = std::make_shared<StreamCounters>();
  OutputCallback<float> callback(list, SeatLayout::EightChannelSeat, 8, counters);

  std::atomic<bool> held{false};
  std::atomic<bool> callback_started{false};
  std::atomic<int> holder_priority{1000};
  // The effect thread's update pass, kept holding the list until it runs boosted (or, without a
  // boost, for 10 s: far longer than the callback's bound).
  std::jthread holder([&] {
    list->with_effects([&](const EffectList&) {
      held = true;
      while (!callback_started) {
        std::this_thread::yield();
      }
      holder_priority = support::testing::wait_for_real_time_boost(10s);
    });
  });
  while (!held) {
    std::this_thread::yield();
  }

  std::vector<float> buffer(64 * 8, 9.0f);
  std::jthread audio([&] {
    ASSERT_TRUE(support::testing::make_current_thread_fifo(1));
    callback_started = true;
    // A machine stalled past the bound may still cost a buffer; the list lets go within 10 s.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    do {
      callback(buffer);
    } while (buffer[0] != 0.5f && std::chrono::steady_clock::now() < give_up);
  });
  audio.join();
  holder.join();

  EXPECT_EQ(holder_priority.load(), -2) << "the holder ran at SCHED_FIFO 1 while the callback waited";
  EXPECT_EQ(buffer[0], 0.5f);
}

}  // namespace
}  // namespace effects
