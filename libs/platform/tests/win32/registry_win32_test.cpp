// The real registry: a test key under HKEY_CURRENT_USER, written with the Win32 API and read back
// through platform::system_registry().
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/registry.hpp"
#include "test_names.hpp"

namespace platform {
namespace {

// Copies each char into one wide unit, which is right only for ASCII text; the key path goes
// through here for the Win32 calls and as is to open_key, so both must name the same key.
std::wstring widen(std::string_view ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

class Win32Registry : public ::testing::Test {
 protected:
  // Each test gets its own key under HKEY_CURRENT_USER\Software, so runs do not see each other's
  // values; the ASSERT ends the test if the key cannot be made.
  void SetUp() override {
    path_ = testing::unique_name("registry", "Software\\");
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, widen(path_).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  // The handle is closed first, then the whole tree goes, subkeys made by add_subkey included.
  void TearDown() override {
    ::RegCloseKey(key_);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, widen(path_).c_str());
  }

  void set(const wchar_t* name, DWORD type, const void* data, std::size_t size) {
    ASSERT_EQ(::RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size)),
              ERROR_SUCCESS);
  }
  // The size counts the terminating null: "%ProgramFiles%\Game" has 19 units, so 20 * 2 = 40 bytes
  // are stored.
  void set_text(const wchar_t* name, DWORD type, std::wstring_view text) {
    set(name, type, text.data(), (text.size() + 1) * sizeof(wchar_t));
  }
  // The child handle is closed at once: only the subkey's existence matters to the tests.
  void add_subkey(const wchar_t* name) {
    HKEY child = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(key_, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(child);
  }

  std::string path_;
  HKEY key_ = nullptr;
};

TEST_F(Win32Registry, ReadsTheValueKindsTheGameFinderUses) {
  set_text(L"InstallPath", REG_SZ, L"C:\\Program Files (x86)\\Steam");
  set_text(L"Expandable", REG_EXPAND_SZ, L"%ProgramFiles%\\Game");
  // The literal adds one more null after the two written, so the data ends in the double null a
  // multi-string needs; sizeof counts all of them.
  const wchar_t multi[] = L"first\0second\0";
  set(L"Multi", REG_MULTI_SZ, multi, sizeof(multi));
  set_text(L"Unicode", REG_SZ, L"Caf\u00e9 \u20ac");
  const DWORD number = 0xDEADBEEF;
  set(L"Number", REG_DWORD, &number, sizeof(number));

  auto key = system_registry()->open_key(RegistryRoot::CurrentUser, path_);
  ASSERT_TRUE(key) << key.error().display();
  // The lower-case name reads the value stored as "InstallPath": value names are compared without
  // case.
  EXPECT_EQ((*key)->string_value("installpath").value(), "C:\\Program Files (x86)\\Steam");
  EXPECT_EQ((*key)->string_value("Expandable").value(), "%ProgramFiles%\\Game");
  // The strings of a multi-string come back joined by '\n'.
  EXPECT_EQ((*key)->string_value("Multi").value(), "first\nsecond");
  // Wide text comes back as UTF-8: é is C3 A9, € is E2 82 AC.
  EXPECT_EQ((*key)->string_value("Unicode").value(), "Caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ((*key)->dword_value("Number").value(), 0xDEADBEEFu);

  EXPECT_EQ((*key)->string_value("Absent").error().kind, ErrorKind::NotFound);
  // A DWORD read as a string, and below a string read as a DWORD, is WrongType, not a conversion.
  EXPECT_EQ((*key)->string_value("Number").error().kind, ErrorKind::WrongType);
  EXPECT_EQ((*key)->dword_value("InstallPath").error().kind, ErrorKind::WrongType);
}

TEST_F(Win32Registry, EnumeratesSubkeys) {
  add_subkey(L"Steam App 2399420");
  add_subkey(L"{B1E1}");
  auto key = system_registry()->open_key(RegistryRoot::CurrentUser, path_);
  ASSERT_TRUE(key) << key.error().display();
  auto names = (*key)->subkey_names();
  ASSERT_TRUE(names) << names.error().display();
  EXPECT_THAT(*names, ::testing::UnorderedElementsAre("Steam App 2399420", "{B1E1}"));
}

TEST_F(Win32Registry, MissingKeyIsNotFound) {
  auto key = system_registry()->open_key(RegistryRoot::CurrentUser, path_ + "\\Absent");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().kind, ErrorKind::NotFound);
  // A missing key under LocalMachine fails as well.
  EXPECT_FALSE(
      system_registry()->open_key(RegistryRoot::LocalMachine, "SOFTWARE\\rt_test_surely_absent_key"));
}

}  // namespace
}  // namespace platform
