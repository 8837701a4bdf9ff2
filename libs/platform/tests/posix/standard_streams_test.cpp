/*
 * Tests read_input on a pipe. Bytes already written come back as Data with their count, a closed
 * write end gives End, and a stop requested from another thread ends a blocking wait with Nothing.
 * SetUp gives each test a fresh pipe, and TearDown closes both ends, skipping the write end when a
 * test closed it itself and set it to -1.
 */
#include "platform/standard_streams.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <stop_token>
#include <thread>

namespace platform {
namespace {

class ReadInputUntilStop : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(fds_), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    if (fds_[1] >= 0) {
      ::close(fds_[1]);
    }
  }
  int fds_[2] = {-1, -1};
  std::array<char, 16> buffer_{};
};

TEST_F(ReadInputUntilStop, ReturnsWhatIsThereThenTheEnd) {
  ASSERT_EQ(::write(fds_[1], "abc", 3), 3);
  auto input = read_input(fds_[0], buffer_, std::stop_token{});
  ASSERT_EQ(input.kind, InputKind::Data);
  EXPECT_EQ(std::string(buffer_.data(), input.count), "abc");
  ::close(fds_[1]);
  fds_[1] = -1;
  EXPECT_EQ(read_input(fds_[0], buffer_, std::stop_token{}).kind, InputKind::End);
}

TEST_F(ReadInputUntilStop, AStopFromAnotherThreadEndsTheWaitWithNothing) {
  std::stop_source stop;
  std::thread stopper([&] {
    // The pause gives read_input time to start waiting on the empty pipe before the stop arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
  });
  EXPECT_EQ(read_input(fds_[0], buffer_, stop.get_token()).kind, InputKind::Nothing);
  stopper.join();
  EXPECT_EQ(read_input(fds_[0], buffer_, stop.get_token()).kind, InputKind::Nothing);  // already stopped
}

}  // namespace
}  // namespace platform
