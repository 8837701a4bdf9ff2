#include "support/atomic_file.hpp"

#include <windows.h>

#include <atomic>
#include <string>

namespace support {
namespace {

FileError describe(const std::filesystem::path& path, const char* step, DWORD err) {
  return FileError{"write file (" + path.string() + "): " + step + ": error " + std::to_string(err),
                   std::error_code(static_cast<int>(err), std::system_category())};
}

std::filesystem::path temp_path_for(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  // Built from the wide native name: a narrow one would go through a code page and could lose
  // characters of the file's name.
  auto name = L"." + path.filename().native() + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(counter.fetch_add(1));
  return path.parent_path() / name;
}

}  // namespace

Result<void, FileError> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  const auto temp = temp_path_for(path);
  HANDLE file =
      CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return fail(describe(path, "create temporary file", GetLastError()));
  }
  auto abandon = [&](const char* step, DWORD err) {
    CloseHandle(file);
    DeleteFileW(temp.c_str());
    return fail(describe(path, step, err));
  };
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr)) {
      return abandon("write", GetLastError());
    }
    data += written;
    left -= written;
  }
  if (!FlushFileBuffers(file)) {
    return abandon("flush", GetLastError());
  }
  CloseHandle(file);
  if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD err = GetLastError();
    DeleteFileW(temp.c_str());
    return fail(describe(path, "replace", err));
  }
  return {};
}

}  // namespace support
