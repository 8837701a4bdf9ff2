/*
 * Tests read_regular_file and open_regular_file in a temporary folder with a non-ASCII name. A
 * successful read returns the file's bytes unchanged, NUL and CR included, and an empty file reads
 * as an empty string. A failed read carries a ReadErrorKind, a cause text, and a message that
 * starts with "read file (" and keeps the path's characters. The optional second argument is a
 * size cap: a file of exactly the cap is read, and a larger one is refused as TooLarge.
 */
#include "support/file_read.hpp"

#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace support {
namespace {

namespace fs = std::filesystem;

class FileReadTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("rt-file-read-" + std::to_string(std::random_device{}())) /
           fs::path(u8"Dokumente \u00fc \u65e5\u672c");
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_.parent_path()); }
  fs::path write(const char* name, const std::string& bytes) {
    const auto path = dir_ / name;
    // Binary mode writes the bytes as given, so NUL and \r\n reach the file unchanged.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path dir_;
};

TEST_F(FileReadTest, ReadsRegularFilesWholeUpToTheCap) {
  // The explicit length 5 is needed because the literal contains a NUL, which would otherwise end
  // it. The file is 40005 bytes in all.
  const std::string bytes = std::string("a\0b\r\n", 5) + std::string(40000, 'x');
  const auto path = write("settings.json", bytes);
  auto read = read_regular_file(path);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, bytes);
  EXPECT_EQ(read_regular_file(path, bytes.size()).value_or(""), bytes) << "a file of exactly the cap";
  EXPECT_EQ(read_regular_file(write("empty.json", "")).value_or("x"), "");

  // open_regular_file hands back a stream positioned at the start, and get() exposes the FILE* for
  // direct fread.
  auto stream = open_regular_file(path);
  ASSERT_TRUE(stream) << stream.error().display();
  char first[2] = {};
  EXPECT_EQ(std::fread(first, 1, 2, stream->get()), 2u);
  EXPECT_EQ(std::string(first, 2), std::string("a\0", 2));
}

TEST_F(FileReadTest, RefusesWhatIsNoRegularFileOrTooLarge) {
  const auto big = write("big.json", std::string(70000, 'x'));
  struct Case {
    const char* name;
    fs::path path;
    std::uintmax_t cap;
    ReadErrorKind kind;
    const char* cause;
  };
  // Each case names its expected kind and a part of the cause text. The oversized file holds 70000
  // bytes, one more than its cap of 69999.
  const Case cases[] = {
      {"missing", dir_ / "missing.json", kMaxTextFileBytes, ReadErrorKind::NotFound,
       "No such file or directory"},
      {"in a missing folder", dir_ / "nope" / "x.json", kMaxTextFileBytes, ReadErrorKind::NotFound, ""},
      {"a folder", dir_, kMaxTextFileBytes, ReadErrorKind::NotAFile, "a folder, not a regular file"},
      {"over the cap", big, 69999, ReadErrorKind::TooLarge, "more than 69999 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_regular_file(c.path, c.cap);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, c.kind) << read.error().display();
    EXPECT_NE(read.error().cause.find(c.cause), std::string::npos) << read.error().cause;
    // rfind starting at position 0 checks that the message begins with the prefix, not merely that
    // it contains it.
    EXPECT_EQ(read.error().message.rfind("read file (", 0), 0u) << read.error().message;
    EXPECT_NE(read.error().message.find("\u65e5\u672c"), std::string::npos)
        << "the path keeps its characters";
  }
  EXPECT_EQ(open_regular_file(dir_).error().kind, ReadErrorKind::NotAFile);
}

}  // namespace
}  // namespace support
