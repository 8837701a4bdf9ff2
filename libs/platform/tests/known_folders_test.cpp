/*
 * Checks that known_folder resolves each of the eight listed folders to an absolute path, and that
 * the Temp folder exists as a directory.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(KnownFolders, EveryFolderIsAnAbsolutePath) {
  for (const auto folder :
       {KnownFolder::Documents, KnownFolder::Desktop, KnownFolder::Home, KnownFolder::Temp,
        KnownFolder::UserConfig, KnownFolder::UserData, KnownFolder::UserState, KnownFolder::UserCache}) {
    auto path = known_folder(folder);
    // ASSERT ends the test at the first folder that fails, so the folders after it go unchecked.
    ASSERT_TRUE(path) << to_string(folder) << ": " << path.error().display();
    EXPECT_TRUE(path->is_absolute()) << to_string(folder) << ": " << path->string();
  }
}

TEST(KnownFolders, TempFolderExists) {
  auto temp = known_folder(KnownFolder::Temp);
  ASSERT_TRUE(temp) << temp.error().display();
  EXPECT_TRUE(std::filesystem::is_directory(*temp)) << temp->string();
}

}  // namespace
}  // namespace platform
