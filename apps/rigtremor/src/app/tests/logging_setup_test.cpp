/*
 * Checks three start-up helpers. The first removes the program's own stale log and debug files
 * from a temporary folder once, and leaves everything else alone. The second takes the program's
 * name stem from an executable path. The third reads the log specification from a value that may
 * be null, empty or invalid text. The cleanup test plants matching names, near misses, a
 * subfolder, a folder named like a log and, where possible, a link. It then checks what stays, and
 * that a second call deletes nothing once the marker exists.
 */
#include "app/logging_setup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "app_fixture.hpp"

namespace app {
namespace {

// Only direct entries are listed. A set is used so that the comparison with the expected names
// ignores the order of the directory listing.
std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Creates or truncates the file with one byte. Only its existence is checked later.
void touch(const std::filesystem::path& path) {
  std::ofstream(path) << "x";
}

class CleanupTest : public ::testing::Test {
 protected:
  // Each test gets a fresh folder, and TearDown removes it with everything in it.
  void SetUp() override { temp_ = testing::make_temp_dir(); }
  void TearDown() override { std::filesystem::remove_all(temp_); }
  std::filesystem::path temp_;
};

TEST_F(CleanupTest, FirstStartRemovesOwnOldFilesOnceAndNothingElse) {
  const auto outside = testing::make_temp_dir();
  touch(outside / "precious.log");
  // Each removed name joins the stem or the slip_debug_ prefix to its own extension. Each kept
  // name misses one part: slip_debug_1.txt has the wrong extension, and slip.csv lacks the prefix.
  for (const char* name : {"slip_debug_1.csv", "slip_debug_.csv", "rigtremor.log", "rigtremor_old.log",
                           "slip_debug_1.txt", "other.log", "rigtremor.txt", "slip.csv"}) {
    touch(temp_ / name);
  }
  std::filesystem::create_directories(temp_ / "tarvik");
  touch(temp_ / "tarvik" / "rigtremor_rCURRENT.log");
  std::filesystem::create_directories(temp_ / "rigtremor-folder.log");  // not a file
  // Wine has no symbolic links ("Function not implemented"): there the link case is left out.
  std::error_code no_link;
  // The error_code overload reports a failed link instead of throwing. no_link then decides
  // whether the link is expected to remain.
  std::filesystem::create_symlink(outside / "precious.log", temp_ / "rigtremor-link.log", no_link);

  cleanup_temp_files(temp_, "rigtremor");
  std::set<std::string> kept{"slip_debug_1.txt", "other.log", "rigtremor.txt",
                             "slip.csv",         "tarvik",    "rigtremor-folder.log"};
  if (!no_link) {
    kept.insert("rigtremor-link.log");
  }
  EXPECT_EQ(names_in(temp_), kept);
  // The link was kept, and so was the file it points to outside the folder.
  EXPECT_TRUE(std::filesystem::exists(outside / "precious.log"));
  EXPECT_TRUE(std::filesystem::exists(temp_ / "tarvik" / "rigtremor_rCURRENT.log"));
  EXPECT_TRUE(std::filesystem::exists(temp_ / "tarvik" / ".cleanup_done"));

  // Second start: nothing is deleted.
  touch(temp_ / "rigtremor.log");
  // The marker now exists, so these fresh matches must survive the second call.
  touch(temp_ / "slip_debug_2.csv");
  cleanup_temp_files(temp_, "rigtremor");
  EXPECT_TRUE(std::filesystem::exists(temp_ / "rigtremor.log"));
  EXPECT_TRUE(std::filesystem::exists(temp_ / "slip_debug_2.csv"));
  std::filesystem::remove_all(outside);
}

TEST_F(CleanupTest, WithoutAStemOnlyDebugFilesGo) {
  touch(temp_ / "slip_debug_1.csv");
  touch(temp_ / "x.log");
  cleanup_temp_files(temp_, "");
  // tarvik was never made by this test. The cleanup creates it to hold its marker.
  EXPECT_EQ(names_in(temp_), (std::set<std::string>{"x.log", "tarvik"}));
}

TEST(LoggingSetupTest, StemsAndSpecifications) {
  EXPECT_EQ(program_stem("C:\\Program Files\\RigTremor\\rigtremor.exe"), "rigtremor");
  EXPECT_EQ(program_stem("/usr/bin/rigtremor"), "rigtremor");
  EXPECT_EQ(program_stem("./rigtremor"), "rigtremor");
  // Null, empty and malformed byte sequences all fall back to "error". A valid specification
  // passes through unchanged.
  EXPECT_EQ(log_specification(nullptr), "error");
  EXPECT_EQ(log_specification(""), "error");
  EXPECT_EQ(log_specification("\xff\xfe"), "error");      // not valid text
  EXPECT_EQ(log_specification("\xed\xa0\x80"), "error");  // an encoded surrogate
  EXPECT_EQ(log_specification("app_lib=debug"), "app_lib=debug");
}

}  // namespace
}  // namespace app
