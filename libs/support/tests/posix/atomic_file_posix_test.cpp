#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/atomic_file.hpp"

namespace support {
namespace {

namespace fs = std::filesystem;

// A write that fails midway (here: the file-size limit, as a full disk would) must leave the
// previous contents in place and no temporary file behind.
TEST(AtomicFilePosix, WriteFailureMidwayKeepsThePreviousFile) {
  const auto dir = fs::temp_directory_path() / ("rt-atomic-posix-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto path = dir / "settings.json";
  ASSERT_TRUE(write_file_atomically(path, "previous"));

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit tight = saved;
  tight.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  auto result = write_file_atomically(path, std::string(4096, 'x'));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(result);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "previous");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace support
