#include "folders/folders.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/testing/documents_folder.hpp"
#include "support/testing/invalid_name.hpp"

namespace {

namespace fs = std::filesystem;

// A fresh, empty Documents folder in the temp folder (Windows reports no Documents folder where
// there is none).
class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(home_);
    fs::create_directories(home_ / "Documents");
  }
  void TearDown() override { fs::remove_all(home_); }

  fs::path home_ = fs::temp_directory_path() / ("folders_test_" + std::to_string(::getpid()));
  platform::testing::DocumentsFolder documents_{home_ / "Documents"};
};

TEST_F(FoldersTest, FoldersLieInTheProductFolderUnderDocumentsAndAreNotCreated) {
  const auto app = home_ / "Documents" / "TarvikHaptics RigTremor Zezuvoz";
  ASSERT_EQ(folders::kProductName.size(), 31u);
  EXPECT_EQ(folders::app_dir().value(), app);
  EXPECT_EQ(folders::config_dir().value(), app / "config");
  EXPECT_EQ(folders::telemetry_dir().value(), app / "telemetry");
  EXPECT_EQ(folders::settings_path().value(), app / "config" / "settings.json");
  EXPECT_FALSE(fs::exists(app));
}

TEST_F(FoldersTest, EveryCallFollowsTheCurrentDocumentsFolder) {
  const auto elsewhere = home_ / "elsewhere";
  fs::create_directories(elsewhere);
  documents_.point_at(elsewhere);
  EXPECT_EQ(folders::config_dir().value(), elsewhere / "TarvikHaptics RigTremor Zezuvoz" / "config");
  documents_.point_at(home_ / "Documents");
  EXPECT_EQ(folders::config_dir().value(),
            home_ / "Documents" / "TarvikHaptics RigTremor Zezuvoz" / "config");
}

TEST_F(FoldersTest, AConfigurationWithoutProductNameHasNoFolders) {
  const folders::AppFolders nameless{""};
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(folders::app_dir(nameless));
    EXPECT_FALSE(folders::config_dir(nameless));
    EXPECT_FALSE(folders::telemetry_dir(nameless));
    auto settings = folders::settings_path(nameless);
    ASSERT_FALSE(settings);
    EXPECT_NE(settings.error().display().find("product name"), std::string::npos);
  }
}

TEST_F(FoldersTest, Utf8NamesRoundTripThroughPaths) {
  const std::string name = "Profil \xC3\xA9t\xC3\xA9";  // "Profil été"
  EXPECT_EQ(folders::path_text(folders::utf8_path(name)), name);
  EXPECT_EQ(folders::config_dir(folders::AppFolders{name}).value().parent_path().filename(),
            folders::utf8_path(name));
}

// Names that are not valid Unicode (a lone surrogate on Windows, bytes that are not UTF-8 elsewhere):
// the standard library's conversions threw on them (MinGW's run-time), ending the program wherever a
// path was shown. The Documents folder comes from outside (the user's registry or environment).
TEST_F(FoldersTest, NamesThatAreNotValidUnicodeAreShownWithAReplacementCharacter) {
  const std::string replacement = "L\xEF\xBF\xBDU";  // U+FFFD in place of what is not text
  const auto odd_documents = home_ / support::testing::name_not_valid_unicode();
  documents_.point_at(odd_documents);
  // Wine answers no Documents folder that does not exist, and makes none of such a name: there the
  // path is the one the folders would have.
  const auto config =
      folders::config_dir().value_or(odd_documents / std::string(folders::kProductName) / "config");
  EXPECT_EQ(config.parent_path().parent_path(), odd_documents);
  EXPECT_EQ(folders::exact_path_text(config), std::nullopt);
  const auto shown = folders::path_text(config);
  EXPECT_NE(shown.find(replacement), std::string::npos) << shown;
  EXPECT_TRUE(shown.ends_with("config")) << shown;

  EXPECT_EQ(folders::path_text(folders::utf8_path("L\xFFU")), replacement);
}

}  // namespace
