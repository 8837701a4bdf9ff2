/*
 * Tests create_new_file and open_file inside a temporary folder whose name needs characters from
 * several scripts. Exclusive creation writes a new file, and a second call fails with EEXIST and
 * leaves the first contents alone. Append mode adds after the existing bytes, and read mode sees
 * both writes. A missing parent folder gives nullptr with ENOENT, and opening a missing file for
 * reading gives nullptr.
 */
#include "support/file_open.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace support {
namespace {

namespace fs = std::filesystem;

std::string read_opened(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder whose name holds characters of no single ANSI code page, as a user's folder may.
class FileOpenTest : public testing::Test {
 protected:
  void SetUp() override {
    // The random number keeps separate runs in separate folders, and TearDown removes that parent
    // folder with everything under it.
    dir_ = fs::temp_directory_path() / ("rt-file-open-" + std::to_string(std::random_device{}())) /
           fs::path(u8"Dokumente \u00fc \u65e5\u672c \u2713");
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_.parent_path()); }
  fs::path dir_;
};

TEST_F(FileOpenTest, ExclusiveCreateNeverTruncatesAndPathsKeepEveryCharacter) {
  const auto path = dir_ / fs::path(u8"s\u00e9ance.bin");
  std::FILE* created = create_new_file(path);
  ASSERT_NE(created, nullptr) << std::strerror(errno);
  ASSERT_EQ(std::fwrite("first\n", 1, 6, created), 6u);
  ASSERT_EQ(std::fclose(created), 0);

  // The file is where the wide path says, under its own name.
  ASSERT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(read_opened(path), "first\n");

  // errno is cleared first, so that EEXIST can only have come from this call.
  errno = 0;
  EXPECT_EQ(create_new_file(path), nullptr);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(read_opened(path), "first\n");

  std::FILE* appended = open_file(path, "ab");
  ASSERT_NE(appended, nullptr);
  ASSERT_EQ(std::fwrite("second\n", 1, 7, appended), 7u);
  ASSERT_EQ(std::fclose(appended), 0);
  std::FILE* read = open_file(path, "rb");
  ASSERT_NE(read, nullptr);
  char buffer[32] = {};
  // The 6 bytes of the first write plus the 7 appended give 13, and the zero-filled buffer ends
  // the string right after them.
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, read), 13u);
  std::fclose(read);
  EXPECT_EQ(std::string(buffer), "first\nsecond\n");

  errno = 0;
  EXPECT_EQ(create_new_file(dir_ / "missing" / "x.bin"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(open_file(dir_ / "missing.bin", "rb"), nullptr);
}

}  // namespace
}  // namespace support
