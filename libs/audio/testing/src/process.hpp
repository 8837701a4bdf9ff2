#pragma once
// A child process started by the audio test fixture and stopped by its PID (never by name).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace audio::testing {

class ChildProcess {
 public:
  // Starts argv[0] (looked up in PATH of `env`) with exactly `env`, standard input from /dev/null,
  // standard output appended to `output` and standard error to `errors` (may be the same file).
  // Empty optional when the spawn fails.
  static std::optional<ChildProcess> spawn(const std::vector<std::string>& argv,
                                           const std::vector<std::string>& env,
                                           const std::filesystem::path& output,
                                           const std::filesystem::path& errors);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();  // SIGKILL and reap when still running

  [[nodiscard]] pid_t pid() const noexcept { return pid_; }
  // True while the process has not ended (reaps it when it has).
  bool running();
  // Sends `signal` (when still running) and waits up to `timeout`; then SIGKILL. The exit status
  // (as from waitpid), or nothing when it had to be killed.
  std::optional<int> stop(int signal, std::chrono::milliseconds timeout);
  // Waits up to `timeout` for the process to end by itself; the status, or nothing.
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a program to its end; its standard output text and exit code, or nothing when it could not
// start or did not end within `timeout`. Standard error is appended to `errors`.
struct RunResult {
  int exit_code = -1;
  std::string output;
};
std::optional<RunResult> run_program(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& env,
                                     const std::filesystem::path& scratch,
                                     const std::filesystem::path& errors, std::chrono::milliseconds timeout);

}  // namespace audio::testing
