// Shared memory on POSIX: shm_open objects under /dev/shm.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "backend.hpp"
#include "posix_names.hpp"
#include "shared_memory_posix.hpp"

namespace platform::detail {

namespace {

// Operation names used in error messages.
constexpr std::string_view kOpen = "open shared memory";
constexpr std::string_view kCreate = "create shared memory";
constexpr std::string_view kResize = "resize shared memory";

void close_fd(int fd) noexcept {
  if (fd >= 0) {
    ::close(fd);
  }
}

// Maps from offset 0 with MAP_SHARED so that other processes see writes; mmap refuses a length of
// 0, which is why callers skip the mapping for empty sizes.
support::Result<std::byte*, Error> map_fd(int fd, std::size_t length, int protection,
                                          std::string_view operation, std::string_view name) {
  void* base = ::mmap(nullptr, length, protection, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    return support::fail(posix::errno_error(errno, operation, name));
  }
  return static_cast<std::byte*>(base);
}

}  // namespace

// The checks run in a fixed order, and that order picks the error. For example, a regular file of
// this user with size 0 gives NotReady, while a directory gives InvalidArgument whatever its owner
// or size.
support::Result<void, Error> check_page_file(const struct stat& info, uid_t user, std::string_view name) {
  if (!S_ISREG(info.st_mode)) {
    return support::fail(make_error(ErrorKind::InvalidArgument, kOpen, name, "not a regular file"));
  }
  // A game under Proton writes its pages as the user who runs it.
  if (info.st_uid != user) {
    return support::fail(
        make_error(ErrorKind::AccessDenied, kOpen, name,
                   "the mapping belongs to another user (" + std::to_string(info.st_uid) + ")"));
  }
  if (info.st_size <= 0) {
    return support::fail(make_error(ErrorKind::NotReady, kOpen, name, "the mapping has no size yet"));
  }
  return {};
}

// The file's size, taken from fstat, bounds the mapping. Every failure after shm_open closes the
// descriptor before returning, and on success the descriptor stays open as the mapping's handle.
support::Result<NativeMapping, Error> open_mapping_readonly(std::string_view name, std::size_t wanted) {
  auto posix_name = posix::object_name(name);
  if (!posix_name) {
    return support::fail(std::move(posix_name.error()));
  }
  // O_NONBLOCK: a FIFO planted under the name must not block the open; it is refused below.
  const int fd = ::shm_open(posix_name->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) {
    const int code = errno;
    if (code == ENOENT) {
      return support::fail(make_error(ErrorKind::NotFound, kOpen, name, "no such mapping"));
    }
    return support::fail(posix::errno_error(code, kOpen, name));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int code = errno;
    close_fd(fd);
    return support::fail(posix::errno_error(code, kOpen, name));
  }
  if (auto refused = check_page_file(info, ::geteuid(), name); !refused) {
    close_fd(fd);
    return support::fail(std::move(refused.error()));
  }
  // For example, a 4096-byte file with wanted = 100 maps 100 bytes. A wanted value larger than the
  // file still maps only the file's 4096 bytes.
  std::size_t length = static_cast<std::size_t>(info.st_size);
  if (wanted != kWholeMapping) {
    length = std::min(length, wanted);
  }
  auto base = map_fd(fd, length, PROT_READ, kOpen, name);
  if (!base) {
    close_fd(fd);
    return support::fail(std::move(base.error()));
  }
  return NativeMapping{*base, length, length, fd};
}

// Without O_EXCL an existing object of that name is reused and truncated to size. If sizing fails,
// the name is unlinked so that no half-made object is left behind.
support::Result<NativeMapping, Error> create_mapping(std::string_view name, std::size_t size) {
  auto posix_name = posix::object_name(name);
  if (!posix_name) {
    return support::fail(std::move(posix_name.error()));
  }
  const int fd = ::shm_open(posix_name->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return support::fail(posix::errno_error(errno, kCreate, name));
  }
  // Starts with no mapped base so that resize_mapping has nothing to unmap.
  NativeMapping mapping{nullptr, 0, 0, fd};
  if (auto resized = resize_mapping(name, mapping, size); !resized) {
    close_fd(fd);
    ::shm_unlink(posix_name->c_str());
    return support::fail(std::move(resized.error()));
  }
  return mapping;
}

// Truncates the file, then maps the new size, and only then unmaps the old view. If mapping fails,
// the old view stays usable even though the file already has the new size. On success the base can
// move, so pointers into the old view are stale; a size of 0 leaves base null.
support::Result<void, Error> resize_mapping(std::string_view name, NativeMapping& mapping, std::size_t size) {
  const int fd = static_cast<int>(mapping.handle);
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    return support::fail(posix::errno_error(errno, kResize, name));
  }
  std::byte* base = nullptr;
  if (size > 0) {
    auto mapped = map_fd(fd, size, PROT_READ | PROT_WRITE, kResize, name);
    if (!mapped) {
      return support::fail(std::move(mapped.error()));
    }
    base = *mapped;
  }
  if (mapping.base != nullptr) {
    ::munmap(mapping.base, mapping.mapped_length);
  }
  mapping.base = base;
  mapping.mapped_length = size;
  mapping.size = size;
  return {};
}

// Reads through the descriptor with pread rather than through the view, so it can see up to the
// file's current end. It returns the number of bytes read, which is fewer than out.size() when the
// file ends first.
support::Result<std::size_t, Error> read_mapping(const NativeMapping& mapping, std::size_t offset,
                                                 std::span<std::byte> out) {
  const int fd = static_cast<int>(mapping.handle);
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t count =
        ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return support::fail(posix::errno_error(errno, "read shared memory", ""));
    }
    if (count == 0) {
      break;  // the file ends here now
    }
    done += static_cast<std::size_t>(count);
  }
  return done;
}

// Unmaps, closes the descriptor, then value-initialises the mapping.
void release_mapping(NativeMapping& mapping) noexcept {
  if (mapping.base != nullptr) {
    ::munmap(mapping.base, mapping.mapped_length);
  }
  close_fd(static_cast<int>(mapping.handle));
  mapping = {};
}

// Unlinking removes the name, so later opens get NotFound. Processes that already mapped the
// object keep their memory until they unmap it.
void release_created_mapping(std::string_view name, NativeMapping& mapping) noexcept {
  release_mapping(mapping);
  if (auto posix_name = posix::object_name(name)) {
    ::shm_unlink(posix_name->c_str());
  }
}

}  // namespace platform::detail
