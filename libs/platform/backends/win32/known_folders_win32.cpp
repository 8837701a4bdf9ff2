// Known folders on Windows.
#include <windows.h>
// windows.h first: the shell headers need its types.
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/known_folders.hpp"
#include "win32_text.hpp"

namespace platform {

namespace {

// The shell allocates the path string, and it is freed on both the failure and the success path.
// HRESULT_CODE keeps only the low 16 bits of the result as the Windows error code.
support::Result<std::filesystem::path, Error> shell_folder(const KNOWNFOLDERID& id, KnownFolder folder) {
  PWSTR path = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  if (FAILED(result)) {
    ::CoTaskMemFree(path);
    return support::fail(win32::windows_error(static_cast<DWORD>(HRESULT_CODE(result)), "find known folder",
                                              to_string(folder)));
  }
  std::filesystem::path out(path);
  ::CoTaskMemFree(path);
  return out;
}

support::Result<std::filesystem::path, Error> temp_folder() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  // When the buffer is too small, GetTempPathW returns the size it needs instead of the length it
  // copied, which the check below detects.
  DWORD length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length > buffer.size()) {
    buffer.assign(length, L'\0');
    length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  // A return of 0 means failure. A size still larger than the buffer means the temp path grew
  // between the two calls.
  if (length == 0 || length > buffer.size()) {
    return support::fail(win32::windows_error(::GetLastError(), "find known folder", "Temp"));
  }
  buffer.resize(length);
  // GetTempPathW ends the path with a separator; the other folders have none.
  while (buffer.size() > 3 && (buffer.back() == L'\\' || buffer.back() == L'/')) {
    buffer.pop_back();
  }
  return std::filesystem::path(buffer);
}

}  // namespace

support::Result<std::filesystem::path, Error> private_runtime_folder() {
  return temp_folder();  // GetTempPathW: below the user's own profile
}

support::Result<std::filesystem::path, Error> known_folder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::Documents:
      return shell_folder(FOLDERID_Documents, folder);
    case KnownFolder::Desktop:
      return shell_folder(FOLDERID_Desktop, folder);
    case KnownFolder::Home:
      return shell_folder(FOLDERID_Profile, folder);
    case KnownFolder::Temp:
      return temp_folder();
    // Config and data share the roaming folder; state and cache below share the local one.
    case KnownFolder::UserConfig:
    case KnownFolder::UserData:
      return shell_folder(FOLDERID_RoamingAppData, folder);
    case KnownFolder::UserState:
    case KnownFolder::UserCache:
      return shell_folder(FOLDERID_LocalAppData, folder);
  }
  // Only a KnownFolder value outside the cases above reaches this line.
  return support::fail(
      make_error(ErrorKind::InvalidArgument, "find known folder", to_string(folder), "unknown folder"));
}

}  // namespace platform
