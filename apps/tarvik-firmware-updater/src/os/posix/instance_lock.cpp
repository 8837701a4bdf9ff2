/*
 * Holds the single-instance lock on POSIX: an exclusive flock on a lock file. The lock lasts as
 * long as the FileLock owns its descriptor, and is released when the FileLock closes it or the
 * process ends.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/utf8.hpp"
#include "updater/instance_lock.hpp"

namespace updater {
namespace {

class FileLock final : public InstanceLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock() override { ::close(fd_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace

support::Result<std::unique_ptr<InstanceLock>, std::string> take_instance_lock(
    const std::filesystem::path& path) {
  // Mode 0600 keeps a newly created file to its user. O_CLOEXEC stops programs the updater starts,
  // such as the parent, from inheriting the descriptor and with it the lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return support::fail("lock file (" + support::lossy_path_text(path) + "): " + std::strerror(errno));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved before close, which may overwrite errno.
    const int cause = errno;
    ::close(fd);
    // EWOULDBLOCK from a non-blocking flock means another descriptor holds the lock.
    if (cause == EWOULDBLOCK) {
      return support::fail("another firmware updater is running (" + support::lossy_path_text(path) + ")");
    }
    return support::fail("lock file (" + support::lossy_path_text(path) + "): " + std::strerror(cause));
  }
  return std::unique_ptr<InstanceLock>(std::make_unique<FileLock>(fd));
}

}  // namespace updater
