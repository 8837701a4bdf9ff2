/*
 * Keeps one running copy per name in a folder. `acquire` takes an exclusive non-blocking flock on
 * name.lock and, only while holding it, replaces name.sock with a listening Unix socket of mode
 * 0600. A later start gets an empty pointer from `acquire` and calls `notify`. `notify` connects,
 * sends its arguments and working folder as one JSON object, half-closes, and waits for "ok\n",
 * retrying every 100 ms until its timeout. `listen` starts a thread running `serve`, which accepts
 * one connection at a time, refuses peers of another user, parses the message and calls the
 * handler. The destructor joins that thread before closing the socket, removing its file and
 * dropping the lock, in that order.
 */
#include "shell/gtk/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/known_folders.hpp"
#include "support/log.hpp"

namespace shell::gtk {
namespace {

// Bound on what `read_all` collects. Reaching it before end of input counts as failure, so an
// over-long start request is dropped rather than parsed.
constexpr std::size_t kMaxMessageBytes = 64 * 1024;

std::string errno_text(int error) {
  return std::strerror(error);
}

// `sun_path` must hold the path plus its NUL, so a path of sizeof(sun_path) bytes or more is
// refused rather than truncated. On Linux, where the field has 108 bytes, 107 characters is the
// longest accepted.
support::Result<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto text = path.string();
  if (text.size() >= sizeof(address.sun_path)) {
    return support::fail("single instance (" + text + "): the socket path is too long");
  }
  // The `+ 1` copies the terminating NUL as well.
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Whether the process at the other end of a connected socket runs as this user.
bool same_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  // SO_PEERCRED reports the peer's credentials, compared here with the effective uid. A failing
  // getsockopt counts as another user.
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == geteuid();
}

// Reads until end of input or the limit; false on error.
bool read_all(int fd, std::string& out, std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so the timeout covers the whole message, not each poll.
  const auto until = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  while (out.size() < kMaxMessageBytes) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd poll_fd{fd, POLLIN, 0};
    // Both a poll timeout (0) and a poll error (-1) end the read as failed.
    if (::poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    const auto got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0) {
      return errno == EINTR ? true : false;
    }
    // End of input is how a message ends: `notify` half-closes with SHUT_WR after writing, so true
    // means a complete message.
    if (got == 0) {
      return true;
    }
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return false;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the process.
    const auto put = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    // A send of 0 bytes is treated as failure as well, so the loop cannot spin without progress.
    if (put <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

}  // namespace

support::Result<std::filesystem::path, std::string> runtime_folder() {
  auto folder = platform::private_runtime_folder();
  if (!folder) {
    return support::fail(folder.error().message);
  }
  return std::move(*folder);
}

SingleInstance::SingleInstance(int lock_fd, int socket_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), socket_fd_(socket_fd), socket_path_(std::move(socket_path)) {}

// Three outcomes: an error text, an empty pointer when another process holds the lock, or an
// instance owning both descriptors.
support::Result<std::unique_ptr<SingleInstance>, std::string> SingleInstance::acquire(
    const std::filesystem::path& folder, const std::string& name) {
  const auto lock_path = folder / (name + ".lock");
  // The lock file is created if absent and never removed; only the flock on it decides ownership.
  const int lock_fd = ::open(lock_path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lock_fd < 0) {
    return support::fail("single instance (" + lock_path.string() + "): " + errno_text(errno));
  }
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(lock_fd);
    // EWOULDBLOCK means the lock is held elsewhere, which is a successful result with no instance,
    // not an error.
    if (error == EWOULDBLOCK) {
      return std::unique_ptr<SingleInstance>();
    }
    return support::fail("single instance (" + lock_path.string() + "): " + errno_text(error));
  }
  const auto socket_path = folder / (name + ".sock");
  auto address = socket_address(socket_path);
  if (!address) {
    ::close(lock_fd);
    return support::fail(address.error());
  }
  ::unlink(socket_path.c_str());  // left by a copy that ended without clean-up; we hold the lock
  const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_fd < 0 ||
      ::bind(socket_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
      ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(socket_fd, 8) != 0) {
    // errno is saved before the close calls below can overwrite it.
    const int error = errno;
    if (socket_fd >= 0) {
      ::close(socket_fd);
    }
    ::close(lock_fd);
    return support::fail("single instance (" + socket_path.string() + "): " + errno_text(error));
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, socket_fd, socket_path));
}

// `serve` uses `socket_fd_`, so the thread is stopped first; its 100 ms poll bounds the wait. The
// socket file is unlinked while the lock is still held, so it can never remove a socket that a
// copy taking the lock next has already bound.
SingleInstance::~SingleInstance() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  ::close(socket_fd_);
  ::unlink(socket_path_.c_str());
  ::close(lock_fd_);
}

void SingleInstance::listen(Handler handler) {
  handler_ = std::move(handler);
  // `handler_` is assigned before the thread starts, so `serve` sees it without further
  // synchronisation.
  thread_ = std::jthread([this](const std::stop_token& stop) { serve(stop); });
}

void SingleInstance::serve(const std::stop_token& stop) {
  const auto log = support::logger("shell::single_instance");
  while (!stop.stop_requested()) {
    pollfd poll_fd{socket_fd_, POLLIN, 0};
    // The short poll lets a stop request be noticed within about 100 ms even with no connections.
    if (::poll(&poll_fd, 1, 100) <= 0) {
      continue;
    }
    const int client = ::accept4(socket_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      continue;
    }
    std::string text;
    if (!same_user(client)) {
      log->warn("single instance: a connection of another user was refused");
    } else if (read_all(client, text, std::chrono::seconds{5})) {
      // With exceptions off, malformed JSON yields a discarded value, which the is_object test
      // below rejects.
      const auto message = nlohmann::json::parse(text, nullptr, false);
      std::vector<std::string> arguments;
      std::string cwd;
      // Non-string entries in args are skipped. cwd is optional and stays empty when missing or
      // not a string.
      if (message.is_object() && message.contains("args") && message["args"].is_array()) {
        for (const auto& argument : message["args"]) {
          if (argument.is_string()) {
            arguments.push_back(argument.get<std::string>());
          }
        }
        if (message.contains("cwd") && message["cwd"].is_string()) {
          cwd = message["cwd"].get<std::string>();
        }
        if (handler_) {
          handler_(arguments, cwd);
        }
        // The acknowledgement follows the handler's return, so a successful `notify` means the
        // handler has already run.
        write_all(client, "ok\n");
      } else {
        log->warn("single instance: a message that is not a start request was ignored");
      }
    }
    ::close(client);
  }
}

support::Result<void, std::string> SingleInstance::notify(const std::filesystem::path& folder,
                                                          const std::string& name,
                                                          const std::vector<std::string>& arguments,
                                                          const std::filesystem::path& cwd,
                                                          std::chrono::milliseconds timeout) {
  const auto socket_path = folder / (name + ".sock");
  auto address = socket_address(socket_path);
  if (!address) {
    return support::fail(address.error());
  }
  // The replace error handler substitutes invalid UTF-8 in arguments or path instead of throwing.
  const std::string message = nlohmann::json{{"args", arguments}, {"cwd", cwd.string()}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The deadline limits starting new attempts; a connected attempt can still spend up to 5 more
  // seconds waiting for the reply.
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::string last_error = "no answer";
  // With a zero or negative timeout no attempt is made and the result is the "no answer" error.
  while (std::chrono::steady_clock::now() < until) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      return support::fail("single instance (" + socket_path.string() + "): " + errno_text(errno));
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
      // The arguments and working folder go only to a copy of this user.
      if (!same_user(fd)) {
        ::close(fd);
        return support::fail("single instance (" + socket_path.string() +
                             "): the socket belongs to another user; nothing was sent");
      }
      std::string reply;
      // The half-close is what ends the message for `read_all` on the serving side.
      const bool sent = write_all(fd, message) && ::shutdown(fd, SHUT_WR) == 0;
      const bool answered = sent && read_all(fd, reply, std::chrono::seconds{5}) && reply == "ok\n";
      ::close(fd);
      if (answered) {
        return {};
      }
      last_error = "the running copy did not acknowledge";
    } else {
      // errno is read before close can change it; a refused or missing socket leads to another
      // attempt.
      last_error = errno_text(errno);
      ::close(fd);
    }
    // The pause between attempts also covers a copy that holds the lock but is not yet listening.
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
  }
  return support::fail("single instance (" + socket_path.string() + "): " + last_error);
}

}  // namespace shell::gtk
