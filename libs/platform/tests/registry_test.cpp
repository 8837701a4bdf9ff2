/*
 * Tests MemoryRegistry, an in-memory registry filled through set_string, set_dword and add_key and
 * read through open_key and the RegistryKey it returns. SetUp fills both roots. open records a
 * failed open as a test error and returns nullptr, so the ASSERT_TRUE that follows ends the test.
 * The tests fix these rules: key paths and value names match in any letter case, the roots share
 * no keys, reading a value as the wrong type gives WrongType, and setting a value again replaces
 * it.
 */
#include "platform/registry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform {
namespace {

using ::testing::ElementsAre;

constexpr std::string_view kSteam = "SOFTWARE\\WOW6432Node\\Valve\\Steam";
constexpr std::string_view kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

class MemoryRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_.set_string(RegistryRoot::LocalMachine, kSteam, "InstallPath", "C:\\Program Files (x86)\\Steam");
    registry_.set_dword(RegistryRoot::LocalMachine, kSteam, "Language", 7);
    registry_.set_string(RegistryRoot::LocalMachine, std::string(kUninstall) + "\\Steam App 2399420",
                         "DisplayName", "Le Mans Ultimate");
    // add_key makes a key with no values and no subkeys; it is the leaf that must list no subkey
    // names.
    registry_.add_key(RegistryRoot::LocalMachine, std::string(kUninstall) + "\\{B1E1}");
    registry_.set_string(RegistryRoot::CurrentUser, "Software\\Rig", "Name", "user");
  }

  std::unique_ptr<RegistryKey> open(RegistryRoot root, std::string_view path) {
    auto key = registry_.open_key(root, path);
    EXPECT_TRUE(key) << key.error().display();
    return key ? std::move(*key) : nullptr;
  }

  MemoryRegistry registry_;
};

TEST_F(MemoryRegistryTest, ReadsStringAndDwordValuesIgnoringCase) {
  auto key = open(RegistryRoot::LocalMachine, "software\\wow6432node\\VALVE\\steam");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->string_value("installpath").value(), "C:\\Program Files (x86)\\Steam");
  EXPECT_EQ(key->dword_value("Language").value(), 7u);
}

TEST_F(MemoryRegistryTest, MissingValuesKeysAndWrongTypesAreErrors) {
  auto key = open(RegistryRoot::LocalMachine, kSteam);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->string_value("SteamExe").error().kind, ErrorKind::NotFound);
  EXPECT_EQ(key->dword_value("InstallPath").error().kind, ErrorKind::WrongType);
  EXPECT_EQ(key->string_value("Language").error().kind, ErrorKind::WrongType);
  EXPECT_EQ(registry_.open_key(RegistryRoot::LocalMachine, "SOFTWARE\\Nope").error().kind,
            ErrorKind::NotFound);
  // The roots are separate.
  EXPECT_FALSE(registry_.open_key(RegistryRoot::CurrentUser, kSteam));
  EXPECT_TRUE(registry_.open_key(RegistryRoot::CurrentUser, "Software\\Rig"));
}

TEST_F(MemoryRegistryTest, EnumeratesSubkeysInOrder) {
  auto key = open(RegistryRoot::LocalMachine, kUninstall);
  ASSERT_TRUE(key);
  // The expected order is both the insertion order and the byte order ('S' sorts before '{'), so
  // this check doesn't tell the two apart.
  EXPECT_THAT(key->subkey_names().value(), ElementsAre("Steam App 2399420", "{B1E1}"));
  auto leaf = open(RegistryRoot::LocalMachine, std::string(kUninstall) + "\\{B1E1}");
  ASSERT_TRUE(leaf);
  EXPECT_TRUE(leaf->subkey_names().value().empty());
}

TEST_F(MemoryRegistryTest, SettingAValueAgainReplacesIt) {
  // The name differs from the stored one only in case, so it must replace that value rather than
  // add a second one.
  registry_.set_string(RegistryRoot::LocalMachine, kSteam, "INSTALLPATH", "D:\\Steam");
  auto key = open(RegistryRoot::LocalMachine, kSteam);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->string_value("InstallPath").value(), "D:\\Steam");
}

}  // namespace
}  // namespace platform
