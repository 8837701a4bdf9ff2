#include "support/atomic_file.hpp"

#include "../../core/process_alive.hpp"
#include "file_kind.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace support {
namespace {

FileError describe(const std::filesystem::path& path, const char* step, int err) {
  return FileError{"write file (" + path.string() + "): " + step + ": " + std::strerror(err),
                   std::error_code(err, std::generic_category())};
}

// Unique within the process (counter) and across processes (pid); created with O_EXCL anyway.
std::filesystem::path temp_path_for(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  auto name = "." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
              std::to_string(counter.fetch_add(1));
  return path.parent_path() / name;
}

// `code`: the system's error that stands for the refusal, for texts that must not carry the path.
FileError refused(const std::filesystem::path& path, const std::string& cause, std::errc code) {
  return FileError{"write file (" + path.string() + "): " + cause + "; left as it is",
                   std::make_error_code(code)};
}

std::errc refusal_code(mode_t mode) {
  return S_ISDIR(mode) ? std::errc::is_a_directory : std::errc::invalid_argument;
}

// The file the bytes replace: `path` itself when it is a regular file or nothing is there yet, the
// regular file a symbolic link at `path` leads to (the link stays); anything else is refused, so a
// FIFO, a device node or a folder in the file's place is never replaced.
Result<std::filesystem::path, FileError> replaced_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return path;  // nothing there: a new file (a missing folder fails at the create)
  }
  if (S_ISREG(info.st_mode)) {
    return path;
  }
  if (!S_ISLNK(info.st_mode)) {
    return fail(refused(path, std::string(detail::file_kind(info.st_mode)) + ", not a regular file",
                        refusal_code(info.st_mode)));
  }
  if (::stat(path.c_str(), &info) != 0) {
    const int err = errno;
    return fail(refused(path, std::string("a symbolic link that leads nowhere (") + std::strerror(err) + ")",
                        static_cast<std::errc>(err)));
  }
  if (!S_ISREG(info.st_mode)) {
    return fail(refused(
        path,
        std::string("a symbolic link to ") + detail::file_kind(info.st_mode) + ", not to a regular file",
        refusal_code(info.st_mode)));
  }
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    return fail(describe(path, "follow symbolic link", errno));
  }
  std::filesystem::path target(real);
  std::free(real);
  return target;
}

}  // namespace

namespace detail {

bool process_alive(std::uint64_t pid) {
  if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) {
    return false;
  }
  // EPERM: it runs, as another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace detail

Result<void, FileError> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  auto target = replaced_file(path);
  if (!target) {
    return fail(std::move(target.error()));
  }
  const auto temp = temp_path_for(*target);
  mode_t mode = 0644;
  struct stat existing {};
  if (::stat(target->c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;  // keep the permissions of the file being replaced
  }
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    return fail(describe(path, "create temporary file", errno));
  }
  auto abandon = [&](const char* step, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(describe(path, step, err));
  };
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return abandon("write", errno);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::fsync(fd) != 0) {
    return abandon("flush", errno);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(describe(path, "close", err));
  }
  if (::rename(temp.c_str(), target->c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(describe(path, "replace", err));
  }
  // Make the rename itself durable.
  const auto folder = target->has_parent_path() ? target->parent_path() : std::filesystem::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace support
