#pragma once
// Test helper (POSIX): runs a shipped program as a child with its output in files, so integration
// tests drive the real binaries. The child is stopped and reaped when the object goes away: asked
// first (SIGTERM), so it can remove what outlives a process (POSIX shared memory), killed only when
// it does not end in time.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace platform::testing {

class ChildProcess {
 public:
  enum class Input { DevNull, Pipe };

  // Standard input is /dev/null, or with Input::Pipe a pipe that stays open until close_input() (or
  // the object goes); standard error goes to `err`, or with standard output when empty.
  ChildProcess(std::vector<std::string> argv, const std::filesystem::path& out,
               const std::filesystem::path& err = {}, Input input = Input::DevNull) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipe_fds[2] = {-1, -1};
    if (input == Input::Pipe && ::pipe2(pipe_fds, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (err.empty()) {
      posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
    std::vector<char*> args;
    for (auto& arg : argv) {
      args.push_back(arg.data());
    }
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_fds[0] >= 0) {
      ::close(pipe_fds[0]);
      input_ = pipe_fds[1];
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { (void)stop(); }

  [[nodiscard]] bool started() const { return pid_ > 0; }
  // The child's process id while it has not been reaped; -1 otherwise.
  [[nodiscard]] pid_t pid() const { return pid_; }

  // Input::Pipe: writes to the child's standard input; false when it cannot.
  bool write_input(std::string_view text) {
    while (input_ >= 0 && !text.empty()) {
      const auto written = ::write(input_, text.data(), text.size());
      if (written <= 0) {
        return false;
      }
      text.remove_prefix(static_cast<std::size_t>(written));
    }
    return input_ >= 0;
  }
  // Input::Pipe: the child sees the end of its input.
  void close_input() {
    if (input_ >= 0) {
      ::close(input_);
      input_ = -1;
    }
  }

  void signal(int number) const {
    if (pid_ > 0) {
      ::kill(pid_, number);
    }
  }

  // Ends the child: SIGTERM, then SIGKILL when it has not ended within `grace`; reaps it. The exit
  // code (-1 when ended by a signal), or nothing when there was no child to stop.
  std::optional<int> stop(std::chrono::milliseconds grace = kStopGrace) {
    close_input();
    if (pid_ <= 0) {
      return std::nullopt;
    }
    ::kill(pid_, SIGTERM);
    if (auto code = wait(grace)) {
      return code;
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // How long stop() (and so the destructor) lets the child end on its own. Generous: tests run on a
  // loaded machine.
  static constexpr std::chrono::seconds kStopGrace{10};

  // The exit code (-1 when ended by a signal), or nothing when it did not end within `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds{20});
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;  // the write end of the child's standard input (Input::Pipe)
};

}  // namespace platform::testing
