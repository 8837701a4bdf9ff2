/*
 * Holds the single-instance lock on Windows: the lock file is opened or created, then locked
 * exclusively without waiting. The FileLock owns the handle, and closing the handle releases the
 * lock. Error texts are worded as on POSIX, so callers see the same messages on both systems.
 */
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/windows_error_text.hpp"
#include "support/utf8.hpp"
#include "updater/instance_lock.hpp"

namespace updater {
namespace {

std::string system_text(DWORD code) {
  // Falls back to the bare code when the system has no text for it, e.g. code 1234 gives "Windows
  // error 1234".
  std::string text = platform::windows_error_text(code, platform::FullStop::Keep);
  return text.empty() ? "Windows error " + std::to_string(code) : text;
}

// A byte-range lock on the whole file: Windows releases it when the handle closes, which it does
// when the process ends, however it ends.
class FileLock final : public InstanceLock {
 public:
  explicit FileLock(HANDLE file) : file_(file) {}
  ~FileLock() override { ::CloseHandle(file_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  HANDLE file_;
};

}  // namespace

support::Result<std::unique_ptr<InstanceLock>, std::string> take_instance_lock(
    const std::filesystem::path& path) {
  // OPEN_ALWAYS creates the file when it is missing. Sharing every access lets other copies open
  // the file too, so the byte-range lock, not the open, decides who runs.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return support::fail("lock file (" + support::lossy_path_text(path) +
                         "): " + system_text(::GetLastError()));
  }
  // A zeroed OVERLAPPED sets the lock's start offset to 0; with the length MAXDWORD:MAXDWORD, the
  // range covers the whole possible file.
  OVERLAPPED whole{};
  if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   &whole) == 0) {
    // Read before CloseHandle, which may change the last error.
    const DWORD cause = ::GetLastError();
    ::CloseHandle(file);
    // Either code is taken to mean another process holds the lock.
    if (cause == ERROR_LOCK_VIOLATION || cause == ERROR_IO_PENDING) {
      return support::fail("another firmware updater is running (" + support::lossy_path_text(path) + ")");
    }
    return support::fail("lock file (" + support::lossy_path_text(path) + "): " + system_text(cause));
  }
  return std::unique_ptr<InstanceLock>(std::make_unique<FileLock>(file));
}

}  // namespace updater
