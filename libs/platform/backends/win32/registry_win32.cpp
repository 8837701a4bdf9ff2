// The Windows registry, read only.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/registry.hpp"
#include "win32_text.hpp"

namespace platform {

namespace {

// Subkey names longer than this are skipped, as the registry allows at most 255 anyway.
constexpr DWORD kMaxSubkeyName = 2048;

// Any root other than LocalMachine maps to HKEY_CURRENT_USER.
HKEY root_key(RegistryRoot root) {
  return root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// Owns one open HKEY, which is closed by the destructor, and keeps the key's path for error
// messages.
class Win32Key final : public RegistryKey {
 public:
  Win32Key(HKEY key, std::string path) : key_(key), path_(std::move(path)) {}
  Win32Key(const Win32Key&) = delete;
  Win32Key& operator=(const Win32Key&) = delete;
  ~Win32Key() override { ::RegCloseKey(key_); }

  support::Result<std::string, Error> string_value(std::string_view name) const override {
    auto raw = read(name);
    if (!raw) {
      return support::fail(std::move(raw.error()));
    }
    // REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ are all read as text; any other type is WrongType.
    if (raw->type != REG_SZ && raw->type != REG_EXPAND_SZ && raw->type != REG_MULTI_SZ) {
      return support::fail(error(ErrorKind::WrongType, name, "not a string"));
    }
    // The size in bytes is divided by sizeof(wchar_t), so a trailing odd byte is dropped.
    std::wstring text(reinterpret_cast<const wchar_t*>(raw->bytes.data()),
                      raw->bytes.size() / sizeof(wchar_t));
    // Stored strings usually, but not always, end in NUL (multi-strings in two).
    while (!text.empty() && text.back() == L'\0') {
      text.pop_back();
    }
    if (raw->type == REG_MULTI_SZ) {
      // Once the trailing NULs are gone, the separators that remain become newlines, so "a\0b\0\0"
      // reads as "a\nb".
      std::replace(text.begin(), text.end(), L'\0', L'\n');
    }
    auto utf8 = win32::to_utf8(text);
    if (!utf8) {
      return support::fail(error(ErrorKind::WrongType, name, "not valid UTF-16"));
    }
    return std::move(*utf8);
  }

  support::Result<std::uint32_t, Error> dword_value(std::string_view name) const override {
    auto raw = read(name);
    if (!raw) {
      return support::fail(std::move(raw.error()));
    }
    // Both the type and a size of exactly 4 bytes are required before the bytes are copied into a
    // DWORD.
    if (raw->type != REG_DWORD || raw->bytes.size() != sizeof(DWORD)) {
      return support::fail(error(ErrorKind::WrongType, name, "not a DWORD"));
    }
    DWORD value = 0;
    std::memcpy(&value, raw->bytes.data(), sizeof(value));
    return static_cast<std::uint32_t>(value);
  }

  support::Result<std::vector<std::string>, Error> subkey_names() const override {
    std::vector<std::string> names;
    std::vector<wchar_t> buffer(kMaxSubkeyName + 1);
    // Subkeys are read by index until ERROR_NO_MORE_ITEMS. length is reset on each pass because
    // RegEnumKeyExW overwrites it with the name's length.
    for (DWORD index = 0;; ++index) {
      DWORD length = static_cast<DWORD>(buffer.size());
      const LSTATUS status =
          ::RegEnumKeyExW(key_, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_NO_MORE_ITEMS) {
        break;
      }
      if (status == ERROR_MORE_DATA) {
        continue;  // name too long: skipped
      }
      if (status != ERROR_SUCCESS) {
        return support::fail(
            win32::windows_error(static_cast<DWORD>(status), "list registry subkeys", path_));
      }
      // Names that do not convert to UTF-8 are left out of the list without an error.
      if (auto name = win32::to_utf8(std::wstring_view(buffer.data(), length))) {
        names.push_back(std::move(*name));
      }
    }
    return names;
  }

 private:
  struct Raw {
    DWORD type = 0;
    std::vector<std::byte> bytes;
  };

  Error error(ErrorKind kind, std::string_view name, std::string_view cause) const {
    return make_error(kind, "read registry value", path_ + "\\" + std::string(name), cause);
  }

  // The first call passes no buffer, only to learn the type and size. Each later call reads into a
  // buffer of the size reported last time. After 4 calls without a complete read, the read fails.
  support::Result<Raw, Error> read(std::string_view name) const {
    const std::wstring wide_name = win32::to_wide(name);
    Raw raw;
    DWORD size = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
      LSTATUS status =
          ::RegQueryValueExW(key_, wide_name.c_str(), nullptr, &raw.type,
                             raw.bytes.empty() ? nullptr : reinterpret_cast<BYTE*>(raw.bytes.data()), &size);
      if (status == ERROR_FILE_NOT_FOUND) {
        return support::fail(error(ErrorKind::NotFound, name, "no such value"));
      }
      if (status == ERROR_SUCCESS && !raw.bytes.empty()) {
        // The value may have shrunk since the size was asked for, so the bytes are cut to the size
        // just read.
        raw.bytes.resize(size);
        return raw;
      }
      // A value of zero bytes succeeds on the first call and is returned with no bytes.
      if (status == ERROR_SUCCESS && size == 0) {
        return raw;
      }
      if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
        return support::fail(win32::windows_error(static_cast<DWORD>(status), "read registry value",
                                                  path_ + "\\" + std::string(name)));
      }
      // The value may grow between the calls: ask again with the size just reported.
      raw.bytes.assign(size, std::byte{0});
    }
    return support::fail(error(ErrorKind::System, name, "the value keeps changing size"));
  }

  HKEY key_;
  std::string path_;
};

// Holds no state; each open_key call opens a new key that the returned Win32Key owns.
class Win32Registry final : public Registry {
 public:
  support::Result<std::unique_ptr<RegistryKey>, Error> open_key(RegistryRoot root,
                                                                std::string_view path) const override {
    const std::wstring wide_path = win32::to_wide(path);
    HKEY key = nullptr;
    // Keys are opened with KEY_READ only.
    const LSTATUS status = ::RegOpenKeyExW(root_key(root), wide_path.c_str(), 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) {
      if (status == ERROR_FILE_NOT_FOUND) {
        return support::fail(make_error(ErrorKind::NotFound, "open registry key", path, "no such key"));
      }
      return support::fail(win32::windows_error(static_cast<DWORD>(status), "open registry key", path));
    }
    return std::make_unique<Win32Key>(key, std::string(path));
  }
};

}  // namespace

std::unique_ptr<Registry> system_registry() {
  return std::make_unique<Win32Registry>();
}

}  // namespace platform
