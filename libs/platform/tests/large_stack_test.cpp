/*
 * Checks that run_on_large_stack runs the job on a thread other than the caller's with enough
 * stack for a 6 MiB local array. It also checks that an exception thrown by the job reaches the
 * caller, and that an unobtainable stack size is an error and the job never runs.
 */
#include "platform/large_stack.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <thread>

namespace {

constexpr std::size_t kStackBytes = 8u * 1024u * 1024u;

// Uses more stack than Windows gives a thread by default (1 MiB).
std::size_t touch_deep_stack() {
  // volatile keeps the writes from being optimised away, so the stack is really used.
  volatile unsigned char buffer[6u * 1024u * 1024u];
  // Writes one byte every 4096 bytes, so every page of the buffer is touched.
  for (std::size_t i = 0; i < sizeof(buffer); i += 4096) {
    buffer[i] = static_cast<unsigned char>(i);
  }
  return buffer[4096];
}

TEST(LargeStack, TheJobRunsOnAnotherThreadWithTheStackItNeedsAndIsWaitedFor) {
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  std::size_t seen = 0;
  const auto ran = platform::run_on_large_stack(kStackBytes, [&] {
    ran_on = std::this_thread::get_id();
    seen = touch_deep_stack();
  });
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_NE(ran_on, caller);
  EXPECT_EQ(seen, 4096u % 256u);
}

TEST(LargeStack, AnExceptionOfTheJobReachesTheCaller) {
  EXPECT_THROW(
      (void)platform::run_on_large_stack(kStackBytes, [] { throw std::runtime_error("job failed"); }),
      std::runtime_error);
}

TEST(LargeStack, AStackThatCannotBeHadIsAnErrorAndTheJobDoesNotRun) {
  bool ran = false;
  // 1 << 60 bytes is more than any machine can give, so creating the thread must fail.
  const auto result = platform::run_on_large_stack(std::size_t{1} << 60, [&] { ran = true; });
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("create thread"), std::string::npos) << result.error().message;
  EXPECT_FALSE(ran);
}

}  // namespace
