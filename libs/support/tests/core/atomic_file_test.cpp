#include "support/atomic_file.hpp"

#include <unistd.h>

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

TEST_F(AtomicFileTest, AFolderInTheTargetsPlaceIsRefusedAndLeftAsItIs) {
  for (const bool empty : {true, false}) {
    const auto path = dir_ / (empty ? "empty.json" : "profile.json");
    fs::create_directories(empty ? path : path / "inside");
    auto result = write_file_atomically(path, "data");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              "write file (" + path.string() + "): a folder, not a regular file; left as it is");
    EXPECT_TRUE(fs::is_directory(path));
  }
  EXPECT_EQ(entries(), 2u) << "no temporary file left";
}

// Temporary files of writers killed mid-write (".<file>.tmp-<pid>-<n>") piled up in the folders.
TEST_F(AtomicFileTest, StaleTemporaryFilesOfEndedWritersAreRemovedOthersStay) {
  // No process has this id: beyond Linux's largest, and no multiple of 4 as Windows' are.
  const std::string gone = "2147483646";
  const std::string running = std::to_string(::getpid());
  const std::vector<std::string> removed = {
      ".Kx.json.tmp-" + gone + "-0",
      ".settings.json.tmp-" + gone + "-17",
      ".a.tmp-b.json.tmp-" + gone + "-3",
  };
  const std::vector<std::string> kept = {
      ".Kx.json.tmp-" + running + "-0",  // a write under way
      "Kx.json.tmp-" + gone + "-0",      // not hidden: not ours
      ".Kx.json.tmp-" + gone,            // no counter
      ".Kx.json.tmp-" + gone + "-x",    ".Kx.json.tmp--1", ".tmp-" + gone + "-1", "profile.json",
  };
  for (const auto& name : removed) {
    std::ofstream(dir_ / name) << "partial";
  }
  for (const auto& name : kept) {
    std::ofstream(dir_ / name) << "kept";
  }
  fs::create_directory(dir_ / (".folder.tmp-" + gone + "-1"));
  EXPECT_EQ(remove_stale_temporary_files(dir_), removed.size());
  for (const auto& name : removed) {
    EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  }
  for (const auto& name : kept) {
    EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  }
  EXPECT_TRUE(fs::is_directory(dir_ / (".folder.tmp-" + gone + "-1")));
  EXPECT_EQ(remove_stale_temporary_files(dir_ / "missing"), 0u);
}

TEST_F(AtomicFileTest, MissingFolderIsAnError) {
  auto result = write_file_atomically(dir_ / "nope" / "x.json", "data");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("write file ("), std::string::npos);
  // The system's own error, for texts that must not carry the path.
  ASSERT_TRUE(result.error().cause);
  EXPECT_EQ(result.error().cause.message().find("x.json"), std::string::npos);
}

}  // namespace
}  // namespace support
