/*
 * Keeps the original standard output for a protocol stream while ordinary prints go to standard
 * error, and ignores SIGPIPE. Input is read either with a timeout or until a stop_token asks to
 * stop. Both read_input overloads poll first and hand the result to read_ready, which returns an
 * empty InputRead on timeout, interruption or stop, Data with a count, End at end of file, or
 * Failed with a message.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/standard_streams.hpp"

namespace platform {

void ignore_broken_pipes() {
  std::signal(SIGPIPE, SIG_IGN);
}

// Flushing first sends buffered text to the old destination. The copy gets a descriptor of 3 or
// above with close-on-exec, so children do not inherit it, and then fd 1 becomes a copy of fd 2.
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

namespace {

// Reads what poll() found on `fd` (ready: its result).
InputRead read_ready(int fd, std::span<char> buffer, int ready) {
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

}  // namespace

InputRead read_input(int fd, std::span<char> buffer, std::chrono::milliseconds timeout) {
  pollfd descriptor{fd, POLLIN, 0};
  return read_ready(fd, buffer, ::poll(&descriptor, 1, static_cast<int>(timeout.count())));
}

InputRead read_input(int fd, std::span<char> buffer, std::stop_token stop) {
  // The eventfd is the wake-up channel: a stop request writes to it so that the unbounded poll
  // returns. If stop was already requested, the callback runs at once.
  const int woken = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (woken < 0) {
    return InputRead{InputKind::Failed, 0, std::strerror(errno)};
  }
  std::array<pollfd, 2> descriptors{{{fd, POLLIN, 0}, {woken, POLLIN, 0}}};
  int ready = 0;
  {
    std::stop_callback wake(stop, [woken] {
      const std::uint64_t one = 1;
      (void)!::write(woken, &one, sizeof one);
    });
    do {
      ready = ::poll(descriptors.data(), descriptors.size(), -1);
    } while (ready < 0 && errno == EINTR && !stop.stop_requested());
  }
  const int code = errno;
  ::close(woken);
  if (ready < 0) {
    return code == EINTR ? InputRead{} : InputRead{InputKind::Failed, 0, std::strerror(code)};
  }
  // Readiness only on the eventfd means a stop woke the poll, not input.
  if (descriptors[0].revents == 0) {
    return {};  // stopped
  }
  return read_ready(fd, buffer, ready);
}

}  // namespace platform
