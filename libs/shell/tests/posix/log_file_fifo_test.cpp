// A FIFO where the log file belongs: its open blocked until something read it, at the start (which
// then never ended) and at the change of day (which stopped every thread that logs).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sstream>

#include "shell/logging.hpp"
#include "support/clock.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `step`; one caught in a blocking open of the FIFO is let go after a while (by opening the
// FIFO's other end), so the test fails instead of hanging.
void within_a_while(const std::function<void()>& step, const fs::path& fifo) {
  auto done = std::async(std::launch::async, step);
  if (done.wait_for(20s) == std::future_status::ready) {
    done.get();
    return;
  }
  ADD_FAILURE() << "the open of " << fifo << " blocked";
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  done.get();
  if (reader >= 0) {
    ::close(reader);
  }
}

class LogFileFifoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A stream left on the FIFO writes to it once its reader has gone: a failure, not the end of the run.
    std::signal(SIGPIPE, SIG_IGN);
    folder_ = fs::temp_directory_path() / ("rt-log-fifo-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path current() const { return folder_ / "rigtremor_rCURRENT.log"; }

  fs::path folder_;
  support::VirtualClock clock_{std::chrono::system_clock::time_point{std::chrono::seconds{1'700'000'000}}};
};

TEST_F(LogFileFifoTest, AtTheStartTheFifoIsRefusedAndLeftAsItIs) {
  ASSERT_EQ(::mkfifo(current().c_str(), 0600), 0);
  within_a_while(
      [&] {
        const auto file = LogFile::open(folder_, "rigtremor", clock_);
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error(), "open log file (" + current().string() + "): a FIFO, not a regular file");
      },
      current());
  EXPECT_EQ(fs::symlink_status(current()).type(), fs::file_type::fifo);
}

TEST_F(LogFileFifoTest, AtTheChangeOfDayTheFifoIsSkippedUntilItHasGone) {
  auto file = LogFile::open(folder_, "rigtremor", clock_);
  ASSERT_TRUE(file) << file.error();
  (*file)->write_line("day 1");
  // Another program puts a FIFO in the current file's place.
  fs::rename(current(), folder_ / "moved.log");
  ASSERT_EQ(::mkfifo(current().c_str(), 0600), 0);

  clock_.advance(24h);
  within_a_while([&] { (*file)->write_line("day 2"); }, current());
  within_a_while([&] { (*file)->write_line("day 2, later"); }, current());
  EXPECT_EQ(fs::symlink_status(current()).type(), fs::file_type::fifo) << "neither moved nor opened";
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), {}), 2) << "nothing rotated";

  fs::remove(current());
  clock_.advance(24h);
  (*file)->write_line("day 3");
  EXPECT_EQ(contents(current()), "day 3\n");
  EXPECT_EQ(contents(folder_ / "moved.log"), "day 1\n");
}

}  // namespace
}  // namespace shell
