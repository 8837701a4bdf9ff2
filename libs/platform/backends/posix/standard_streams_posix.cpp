#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/standard_streams.hpp"

namespace platform {

void ignore_broken_pipes() {
  std::signal(SIGPIPE, SIG_IGN);
}

support::Result<std::FILE*, std::string> take_standard_output() {
  std::fflush(stdout);
  const int protocol = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (protocol < 0) {
    return support::fail("take standard output for the protocol: " + std::string(std::strerror(errno)));
  }
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    const int code = errno;
    ::close(protocol);
    return support::fail("point standard output at standard error: " + std::string(std::strerror(code)));
  }
  std::FILE* stream = ::fdopen(protocol, "w");
  if (stream == nullptr) {
    const int code = errno;
    ::close(protocol);
    return support::fail("open the protocol stream: " + std::string(std::strerror(code)));
  }
  return stream;
}

InputRead read_input(int fd, std::span<char> buffer, std::chrono::milliseconds timeout) {
  pollfd descriptor{fd, POLLIN, 0};
  const int ready = ::poll(&descriptor, 1, static_cast<int>(timeout.count()));
  if (ready == 0 || (ready < 0 && errno == EINTR)) {
    return {};
  }
  const auto count = ready < 0 ? -1 : ::read(fd, buffer.data(), buffer.size());
  if (count < 0 && errno == EINTR) {
    return {};
  }
  if (count < 0) {
    return InputRead{InputKind::Failed, 0, std::strerror(errno)};
  }
  if (count == 0) {
    return InputRead{InputKind::End, 0, {}};
  }
  return InputRead{InputKind::Data, static_cast<std::size_t>(count), {}};
}

}  // namespace platform
