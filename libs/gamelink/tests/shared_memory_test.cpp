/*
 * These tests cover open_shared_memory, which keeps trying to open a named mapping every
 * kRetryInterval on the clock it is given, until the mapping exists or the stop token fires. A
 * VirtualClock holds the opener asleep while a test creates the mapping or stops it.
 */
#include "gamelink/shared_memory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "support/clock.hpp"

namespace gamelink {
namespace {

using namespace std::chrono_literals;

// Two random numbers keep names from different runs apart.
std::string unique_name() {
  std::random_device random;
  return "Local\\rt_test_gamelink_" + std::to_string(random()) + "_" + std::to_string(random());
}

TEST(OpenSharedMemory, EveryReaderRetriesEvery250Milliseconds) {
  EXPECT_EQ(kRetryInterval, 250ms);
}

TEST(OpenSharedMemory, CompletesWithinOneRetryIntervalAfterTheGameCreatesTheMapping) {
  support::VirtualClock clock;
  const auto name = unique_name();
  std::atomic<bool> done{false};
  std::optional<Mapping> mapping;
  std::jthread source([&](std::stop_token stop) {
    mapping = open_shared_memory(name, kRetryInterval, stop, platform::kWholeMapping, clock);
    done = true;
  });
  // Returns once the opener is asleep after a failed attempt, so the mapping is created only after
  // that attempt.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  auto game = platform::SharedMemoryWriter::create(name, 1024);
  ASSERT_TRUE(game) << game.error().display();
  ASSERT_TRUE(game->write_at<float>(4, 123.5f));
  // One millisecond short of the interval, the retry has not run. The final millisecond wakes it,
  // and join waits for it to finish.
  clock.advance(kRetryInterval - 1ms);
  EXPECT_FALSE(done);
  clock.advance(1ms);
  source.join();
  ASSERT_TRUE(mapping);
  EXPECT_EQ(mapping->read_at<float>(4).value(), 123.5f);
}

TEST(OpenSharedMemory, StopWhileTheGameIsAbsentReturnsNothing) {
  support::VirtualClock clock;
  std::optional<Mapping> mapping;
  std::jthread source([&](std::stop_token stop) {
    mapping = open_shared_memory(unique_name(), kRetryInterval, stop, platform::kWholeMapping, clock);
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  source.request_stop();
  source.join();
  EXPECT_FALSE(mapping);
}

}  // namespace
}  // namespace gamelink
