#include "support/atomic_file.hpp"

#include "../../core/process_alive.hpp"
#include "support/utf8.hpp"

#include <windows.h>

#include <atomic>
#include <string>

namespace support {
namespace {

FileError describe(const std::filesystem::path& path, const char* step, DWORD err) {
  return FileError{"write file (" + lossy_path_text(path) + "): " + step + ": error " + std::to_string(err),
                   std::error_code(static_cast<int>(err), std::system_category())};
}

// `code`: the system's error that stands for the refusal, for texts that must not carry the path.
FileError refused(const std::filesystem::path& path, const std::string& cause, DWORD code) {
  return FileError{"write file (" + lossy_path_text(path) + "): " + cause + "; left as it is",
                   std::error_code(static_cast<int>(code), std::system_category())};
}

// The file the bytes replace: `path` itself when it is a disk file or nothing is there yet, the file a
// symbolic link (a reparse point) at `path` leads to; a folder, a device name (NUL, CON, COM1, ...), a
// pipe or a link to any of them is refused.
Result<std::filesystem::path, FileError> replaced_file(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
      return path;  // a new file (a missing folder fails at the create)
    }
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail(refused(path, "a folder, not a regular file", ERROR_ACCESS_DENIED));
  }
  // Opened through any link, without access to the content: what is there, and where.
  HANDLE existing = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (existing == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return fail(
          refused(path, "a symbolic link that leads nowhere (error " + std::to_string(err) + ")", err));
    }
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
      return path;
    }
    return fail(describe(path, "look at the target", err));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool disk_file = GetFileType(existing) == FILE_TYPE_DISK &&
                         GetFileInformationByHandle(existing, &info) != 0 &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  std::filesystem::path target = path;
  if (disk_file && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    std::wstring final_path(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(existing, final_path.data(),
                                             static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
    if (length >= final_path.size()) {
      final_path.resize(length + 1);
      length = GetFinalPathNameByHandleW(existing, final_path.data(), static_cast<DWORD>(final_path.size()),
                                         FILE_NAME_NORMALIZED);
    }
    if (length == 0 || length >= final_path.size()) {
      const DWORD err = GetLastError();
      CloseHandle(existing);
      return fail(describe(path, "follow symbolic link", err));
    }
    final_path.resize(length);
    target = final_path;
  }
  CloseHandle(existing);
  if (!disk_file) {
    return fail(refused(path, "a device or folder, not a regular file", ERROR_INVALID_FUNCTION));
  }
  return target;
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

namespace detail {

bool process_alive(std::uint64_t pid) {
  if (pid > 0xFFFFFFFFu) {
    return false;
  }
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) {
    // No such process; a process we may not open (another user's) runs.
    return GetLastError() == ERROR_ACCESS_DENIED;
  }
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

}  // namespace detail

Result<void, FileError> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  auto target = replaced_file(path);
  if (!target) {
    return fail(std::move(target.error()));
  }
  const auto temp = temp_path_for(*target);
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
  if (!MoveFileExW(temp.c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD err = GetLastError();
    DeleteFileW(temp.c_str());
    return fail(describe(path, "replace", err));
  }
  return {};
}

}  // namespace support
