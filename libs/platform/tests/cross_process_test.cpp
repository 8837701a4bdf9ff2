// Tests that start a second process: a writer that creates a mapping while we wait for it, and the
// exact passing of arguments to a spawned program. The helper program lies next to this test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include "platform/known_folders.hpp"
#include "platform/named_event.hpp"
#include "platform/process.hpp"
#include "platform/shared_memory.hpp"
#include "test_names.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::unique_name;

constexpr auto kGenerous = 20s;

std::filesystem::path helper_program() {
  const auto self = current_executable();
  EXPECT_TRUE(self) << self.error().display();
  // Same folder and extension (".exe" on Windows) as this test program.
  return self->parent_path() / ("platform_test_helper" + self->extension().string());
}

std::int64_t steady_nanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = kGenerous) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(CrossProcess, CurrentExecutableIsThisTestProgram) {
  const auto self = current_executable();
  ASSERT_TRUE(self) << self.error().display();
  EXPECT_TRUE(self->is_absolute());
  EXPECT_EQ(self->stem(), "platform_cross_process_test");
  EXPECT_TRUE(std::filesystem::is_regular_file(*self));
}

TEST(CrossProcess, ReaderAttachesSoonAfterAnotherProcessCreatesTheMapping) {
  const auto name = unique_name("xproc");
  const auto quit_name = unique_name("xproc_quit");
  auto quit = NamedEvent::create(quit_name);
  ASSERT_TRUE(quit) << quit.error().display();
  // The writer ends when told, also when an assertion below ends the test early.
  struct QuitOnExit {
    const NamedEvent& event;
    ~QuitOnExit() { (void)event.signal(); }
  } quit_on_exit{*quit};

  // The reader waits first; the writer creates the mapping 100 ms after it has started.
  std::promise<std::int64_t> attached_at;
  std::optional<SharedMemoryView> view;
  std::jthread reader([&](std::stop_token stop) {
    view = open_shared_memory_retrying(name, kSharedMemoryRetryInterval, stop, 1 << 20);
    attached_at.set_value(steady_nanos());
  });
  const std::vector<std::string> arguments = {"shm-writer", name, "64", "100", quit_name};
  auto child = spawn_detached(helper_program(), arguments);
  ASSERT_TRUE(child) << child.error().display();

  auto attached = attached_at.get_future();
  if (attached.wait_for(kGenerous) != std::future_status::ready) {
    reader.request_stop();
    FAIL() << "the reader never attached";
  }
  const std::int64_t attached_nanos = attached.get();
  reader.join();
  ASSERT_TRUE(view);

  // The creation time is written just after the creation: wait until it shows.
  std::int64_t created_nanos = 0;
  ASSERT_TRUE(eventually([&] {
    created_nanos = view->read_at<std::int64_t>(8).value_or(0);
    return created_nanos != 0;
  }));
  // One retry interval (250 ms) plus scheduling; generous for a loaded machine.
  EXPECT_LT(std::chrono::nanoseconds(attached_nanos - created_nanos), 2s);

  // Later writes show through the same view.
  const auto first = view->read_at<std::uint64_t>(0).value();
  EXPECT_TRUE(eventually([&] { return view->read_at<std::uint64_t>(0).value() > first + 2; }));

  // The writer made 64 bytes: a reader that needs a larger page gets errors, not a fault.
  EXPECT_GE(view->size(), 64u);
  EXPECT_LT(view->size(), 1u << 20);
  const auto whole_page = view->require(1 << 20);
  ASSERT_FALSE(whole_page);
  EXPECT_EQ(whole_page.error().kind, ErrorKind::OutOfRange);
  EXPECT_FALSE(view->read_at<std::uint64_t>(view->size() - 4));
}

class SpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto temp = known_folder(KnownFolder::Temp);
    ASSERT_TRUE(temp) << temp.error().display();
    std::random_device random;
    folder_ = *temp / ("rt_spawn_test_" + std::to_string(random()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::filesystem::path folder_;
};

TEST_F(SpawnTest, ChildReceivesArgumentsExactly) {
  const std::vector<std::string> passed = {
      "plain",
      "two words",
      "say \"hi\"",
      "",
      "trailing backslash\\",
      "C:\\Program Files\\",
      "a\\\\b",
      "backslashes before quote\\\"x",
      "\\\\\"",
      "tab\there",
      " leading and trailing ",
      "--server-url=https://example.invalid/api?a=1&b=2",
      "$HOME `id` ; | > <",
  };
  const auto out = folder_ / "args.bin";
  std::vector<std::string> arguments = {"write-args", out.string()};
  arguments.insert(arguments.end(), passed.begin(), passed.end());

  auto child = spawn_detached(helper_program(), arguments);
  ASSERT_TRUE(child) << child.error().display();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(out); })) << "the child wrote nothing";

  std::ifstream file(out, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> received;
  std::size_t start = 0;
  for (std::size_t end; (end = content.find('\0', start)) != std::string::npos; start = end + 1) {
    received.push_back(content.substr(start, end - start));
  }
  EXPECT_EQ(start, content.size()) << "unterminated last argument";
  EXPECT_EQ(received, passed);
}

TEST_F(SpawnTest, MissingProgramIsAnError) {
  auto child = spawn_detached(folder_ / "no-such-program", {});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().kind, ErrorKind::NotFound) << child.error().display();
}

}  // namespace
}  // namespace platform
