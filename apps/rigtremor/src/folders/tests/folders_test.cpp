#include "folders/folders.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// A temporary HOME (and no XDG_DOCUMENTS_DIR), so Documents is <home>/Documents.
class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("folders_test_" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
    save("HOME", saved_home_);
    save("XDG_DOCUMENTS_DIR", saved_documents_);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_DOCUMENTS_DIR");
  }
  void TearDown() override {
    restore("HOME", saved_home_);
    restore("XDG_DOCUMENTS_DIR", saved_documents_);
    fs::remove_all(home_);
  }

  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* value = std::getenv(name)) {
      slot = value;
    }
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      ::setenv(name, slot->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  fs::path home_;
  std::optional<std::string> saved_home_;
  std::optional<std::string> saved_documents_;
};

TEST_F(FoldersTest, FoldersLieInTheProductFolderUnderDocumentsAndAreNotCreated) {
  const auto app = home_ / "Documents" / "TarvikHaptics RigTremor Zezuvoz";
  ASSERT_EQ(folders::kProductName.size(), 31u);
  EXPECT_EQ(folders::app_dir().value(), app);
  EXPECT_EQ(folders::config_dir().value(), app / "config");
  EXPECT_EQ(folders::telemetry_dir().value(), app / "telemetry");
  EXPECT_EQ(folders::settings_path().value(), app / "config" / "settings.json");
  EXPECT_FALSE(fs::exists(home_ / "Documents"));
}

TEST_F(FoldersTest, EveryCallFollowsTheCurrentDocumentsFolder) {
  const auto elsewhere = home_ / "elsewhere";
  ::setenv("XDG_DOCUMENTS_DIR", elsewhere.c_str(), 1);
  EXPECT_EQ(folders::config_dir().value(), elsewhere / "TarvikHaptics RigTremor Zezuvoz" / "config");
  ::unsetenv("XDG_DOCUMENTS_DIR");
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

}  // namespace
