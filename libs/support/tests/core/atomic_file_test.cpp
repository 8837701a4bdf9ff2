#include "support/atomic_file.hpp"

#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace support {
namespace {

namespace fs = std::filesystem;

std::string read_replaced(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class AtomicFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("rt-atomic-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) +
                                     "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }
  fs::path dir_;
};

TEST_F(AtomicFileTest, CreatesAndReplacesWholeFiles) {
  const auto path = dir_ / "settings.json";
  ASSERT_TRUE(write_file_atomically(path, "first"));
  EXPECT_EQ(read_replaced(path), "first");
  ASSERT_TRUE(write_file_atomically(path, "second, longer"));
  EXPECT_EQ(read_replaced(path), "second, longer");
  ASSERT_TRUE(write_file_atomically(path, ""));
  EXPECT_EQ(read_replaced(path), "");
  EXPECT_EQ(entries(), 1u);  // no temporary file left
}

// Names outside ASCII (and outside any ANSI code page) keep every character, the temporary file's
// included: it lands beside the target and is renamed onto it, never left behind.
TEST_F(AtomicFileTest, NonAsciiNamesInNonAsciiFolders) {
  const auto folder = dir_ / fs::path(u8"Dokumente \u00fc \u65e5\u672c");
  fs::create_directories(folder);
  const auto path = folder / fs::path(u8"Profil \u2713 \u00e9t\u00e9.json");
  ASSERT_TRUE(write_file_atomically(path, "first"));
  ASSERT_TRUE(write_file_atomically(path, "second"));
  EXPECT_EQ(read_replaced(path), "second");
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
  }
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], path.filename());
}

TEST_F(AtomicFileTest, FailedReplaceKeepsTheTargetAndLeavesNoTemporaryFile) {
  // A non-empty folder in the target's place makes the final rename fail.
  const auto path = dir_ / "profile.json";
  fs::create_directories(path / "inside");
  auto result = write_file_atomically(path, "data");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("profile.json"), std::string::npos);
  // The system's own error, for texts that must not carry the path.
  ASSERT_TRUE(result.error().cause);
  EXPECT_EQ(result.error().cause.message().find("profile.json"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(path / "inside"));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, MissingFolderIsAnError) {
  auto result = write_file_atomically(dir_ / "nope" / "x.json", "data");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("write file ("), std::string::npos);
  EXPECT_TRUE(result.error().cause);
}

}  // namespace
}  // namespace support
