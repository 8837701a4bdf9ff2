/*
 * Tests KvStore, a JSON object kept in a file whose changes are saved after a delay measured on a
 * virtual clock. Also tests Stores, which hands out one shared store per file name inside a
 * folder. Saving happens off the test thread, so tests wait in real time for the file's contents.
 */
#include "shell/kv_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "shell_fixture.hpp"

namespace shell {
namespace {

using nlohmann::json;

std::string read_store_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class KvStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::make_temp_dir(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Waits (real time) until the file holds `expected`.
  bool wait_for_content(const std::filesystem::path& path, const std::string& expected) {
    // Polls every 5 ms up to 3000 times, about 15 seconds of real time, because the save is
    // written by another thread.
    for (int i = 0; i < 3000; ++i) {
      if (read_store_file(path) == expected) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::filesystem::path dir_;
  // Virtual time lets each test decide when the autosave delay has passed.
  support::VirtualClock clock_;
};

TEST_F(KvStoreTest, SavesSortedKeysAtEveryLevelAfterTheAutosaveDelay) {
  const auto path = dir_ / "history.json";
  auto store = KvStore::open(path, clock_);
  ASSERT_TRUE(store) << store.error().message;
  (*store)->set("zeta", json{{"b", 1}, {"a", 2}});
  (*store)->set("alpha", "x");
  // Waiting for one sleeper makes sure the saver is parked on the clock before the file is checked
  // and time is advanced.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_FALSE(std::filesystem::exists(path));  // not before the delay
  // Advancing 100 ms passes the delay. The saved text has keys sorted at every level and two-space
  // indents.
  clock_.advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(
      wait_for_content(path, "{\n  \"alpha\": \"x\",\n  \"zeta\": {\n    \"a\": 2,\n    \"b\": 1\n  }\n}"));
  EXPECT_EQ((*store)->keys(), (std::vector<std::string>{"alpha", "zeta"}));
}

TEST_F(KvStoreTest, PendingChangesAreSavedOnCloseAndReadBack) {
  const auto path = dir_ / "history.json";
  {
    auto store = KvStore::open(path, clock_);
    ASSERT_TRUE(store);
    (*store)->set("k", 1);
    // remove reports whether the key existed, so the second call returns false.
    EXPECT_TRUE((*store)->remove("k"));
    EXPECT_FALSE((*store)->remove("k"));
    (*store)->set("board", json{{"serial", "00AB"}});
  }  // closed before the delay passed
  // Destroying the store wrote the pending change before the delay passed, so reopening reads it
  // back.
  auto reopened = KvStore::open(path, clock_);
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->entries(), (json{{"board", {{"serial", "00AB"}}}}));
  EXPECT_EQ((*reopened)->get("board"), (json{{"serial", "00AB"}}));
  EXPECT_FALSE((*reopened)->get("other").has_value());
}

TEST_F(KvStoreTest, AFileThatDoesNotParseIsNeverOverwritten) {
  // Text that is not JSON and JSON that is not an object are both refused; the error names the
  // file and the file keeps its bytes.
  for (const std::string content : {"{not json", "[1,2]", "\"text\""}) {
    const auto path = dir_ / "broken.json";
    { std::ofstream(path, std::ios::binary) << content; }
    auto store = KvStore::open(path, clock_);
    ASSERT_FALSE(store) << content;
    EXPECT_NE(store.error().message.find("broken.json"), std::string::npos);
    EXPECT_EQ(read_store_file(path), content);
  }
  { std::ofstream(dir_ / "empty.json", std::ios::binary); }
  EXPECT_TRUE(KvStore::open(dir_ / "empty.json", clock_));  // an empty file is an empty store
}

// Opening one name twice yields the same store object. Names that are empty, climb out with ..,
// contain either path separator or are absolute are refused.
TEST_F(KvStoreTest, StoresAreSharedByNameAndNamesStayInTheFolder) {
  Stores stores(dir_ / "data", clock_);
  auto first = stores.open("connected_boards_history.json");
  auto second = stores.open("connected_boards_history.json");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ((*first)->path(), dir_ / "data" / "connected_boards_history.json");
  for (const char* bad : {"", "..", "../x.json", "a/b.json", "a\\b.json", "/etc/passwd"}) {
    EXPECT_FALSE(stores.open(bad)) << bad;
  }
}

}  // namespace
}  // namespace shell
