// The current user's Documents folder as the shell reads it: the "Personal" value of the user's
// "User Shell Folders" key (what SHSetKnownFolderPath writes; Wine does not implement that call).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/testing/documents_folder.hpp"

namespace platform::testing {

namespace {

constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr const wchar_t* kValue = L"Personal";

[[noreturn]] void give_up(const char* step, LSTATUS status) {
  // A test that cannot move Documents would touch the real one: stop here.
  std::fprintf(stderr, "DocumentsFolder: %s failed (error %ld)\n", step, static_cast<long>(status));
  std::abort();
}

void write_value(const std::wstring& folder) {
  const auto bytes = static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t));
  const LSTATUS status =
      ::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, kValue, REG_EXPAND_SZ, folder.c_str(), bytes);
  if (status != ERROR_SUCCESS) {
    give_up("writing the Documents folder", status);
  }
}

}  // namespace

DocumentsFolder::DocumentsFolder(const std::filesystem::path& folder) {
  DWORD bytes = 0;
  // RRF_NOEXPAND: keep %USERPROFILE%-style values as they are, to write them back unchanged.
  constexpr DWORD kFlags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  if (::RegGetValueW(HKEY_CURRENT_USER, kKey, kValue, kFlags, nullptr, nullptr, &bytes) == ERROR_SUCCESS) {
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(HKEY_CURRENT_USER, kKey, kValue, kFlags, nullptr, value.data(), &bytes) ==
        ERROR_SUCCESS) {
      value.resize(value.find(L'\0') == std::wstring::npos ? value.size() : value.find(L'\0'));
      previous_ = value;
    }
  }
  point_at(folder);
}

DocumentsFolder::~DocumentsFolder() {
  if (previous_) {
    write_value(*previous_);
  } else {
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, kValue);
  }
}

void DocumentsFolder::point_at(const std::filesystem::path& folder) {
  write_value(folder.native());
}

}  // namespace platform::testing
