// The one-updater-per-user lock, on the system's own file locks.
#include <gtest/gtest.h>

#include <string>

#include "image_files.hpp"
#include "support/testing/invalid_name.hpp"
#include "updater/instance_lock.hpp"

namespace updater {
namespace {

TEST(InstanceLockTest, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
  testing::TempFolder folder;
  // A user folder named outside the ANSI code page.
  const auto path = folder.path() / std::filesystem::path(u8"Bj\u00f6rk \u65e5\u672c") / "updater.lock";
  std::filesystem::create_directories(path.parent_path());

  auto first = take_instance_lock(path);
  ASSERT_TRUE(first) << first.error();
  auto second = take_instance_lock(path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().rfind("another firmware updater is running (", 0), 0u) << second.error();
  EXPECT_NE(second.error().find("\u65e5\u672c"), std::string::npos) << second.error();

  first->reset();
  auto again = take_instance_lock(path);
  EXPECT_TRUE(again) << (again ? "" : again.error());
}

TEST(InstanceLockTest, AFolderThatCannotHoldTheFileNamesItsPath) {
  testing::TempFolder folder;
  const auto path = folder.path() / "missing" / "updater.lock";
  auto lock = take_instance_lock(path);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().rfind("lock file (", 0), 0u) << lock.error();
  EXPECT_NE(lock.error().find("missing"), std::string::npos) << lock.error();
}

// A temporary folder whose name is not valid Unicode (a lone surrogate on Windows, which the user's
// environment may name; bytes that are not UTF-8 elsewhere): the path's conversion to text threw and
// ended the updater (MinGW's run-time). It is named with U+FFFD in its place.
TEST(InstanceLockTest, AFolderNamedWithTextThatIsNotValidUnicodeIsNamedReplaced) {
  testing::TempFolder folder;
  const auto path = folder.path() / support::testing::name_not_valid_unicode() / "updater.lock";
  auto lock = take_instance_lock(path);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().rfind("lock file (", 0), 0u) << lock.error();
  EXPECT_NE(lock.error().find("L\xEF\xBF\xBDU"), std::string::npos) << lock.error();
}

}  // namespace
}  // namespace updater
