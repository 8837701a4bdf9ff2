/*
 * Starts and supervises child processes for the audio tests through posix_spawn. spawn() reads
 * stdin from /dev/null, appends stdout and stderr to the given files, and puts the child in its
 * own process group. running() reaps the child without blocking and caches its status, and wait()
 * and stop() build on that; the destructor and move-assignment kill a child that is still running.
 * run_program() runs a command to completion within a timeout and returns its exit code and
 * output.
 */
#include "process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace audio::testing {

std::optional<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv,
                                                const std::vector<std::string>& env,
                                                const std::filesystem::path& output,
                                                const std::filesystem::path& errors) {
  // These pointers point into argv and env, so both must outlive the spawn call. Each array ends
  // in the null pointer that the spawn call expects.
  std::vector<char*> args;
  for (const auto& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : env) {
    envp.push_back(const_cast<char*>(entry.c_str()));
  }
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A process group of its own: a terminal's Ctrl-C on the test run does not hit the children first.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  // posix_spawnp looks PATH up in the caller's environment; resolve against the child's PATH.
  std::string program = argv.at(0);
  // A bare name is looked up in each directory of the child's PATH entry, and the first executable
  // match is used; for "pactl" with PATH=/usr/bin:/bin, /usr/bin/pactl is tried first. Without a
  // match, the bare name goes to posix_spawn unchanged.
  if (program.find('/') == std::string::npos) {
    for (const auto& entry : env) {
      if (entry.rfind("PATH=", 0) != 0) {
        continue;
      }
      std::stringstream dirs(entry.substr(5));
      std::string dir;
      while (std::getline(dirs, dir, ':')) {
        const auto candidate = std::filesystem::path(dir) / program;
        if (access(candidate.c_str(), X_OK) == 0) {
          program = candidate.string();
          break;
        }
      }
    }
  }
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    return std::nullopt;
  }
  return ChildProcess(pid);
}

// The moved-from object gets pid -1, so its destructor does nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0 && running()) {
      stop(SIGKILL, std::chrono::seconds{5});
    }
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && running()) {
    stop(SIGKILL, std::chrono::seconds{5});
  }
}

bool ChildProcess::running() {
  // A cached status means the child was already reaped, so waitpid is not called for it again.
  if (pid_ <= 0 || status_) {
    return false;
  }
  int status = 0;
  const pid_t rc = waitpid(pid_, &status, WNOHANG);
  if (rc == pid_) {
    status_ = status;
    return false;
  }
  // A waitpid result of -1, such as for a pid that is not this process's child, counts as not
  // running and caches no status.
  return rc == 0;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  return status_;
}

// Sends `signal` and waits up to `timeout`, then falls back to SIGKILL and a blocking waitpid.
// nullopt means the first signal alone did not end the child in time.
std::optional<int> ChildProcess::stop(int signal, std::chrono::milliseconds timeout) {
  if (running()) {
    kill(pid_, signal);
  }
  if (auto status = wait(timeout)) {
    return status;
  }
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  status_ = status;
  return std::nullopt;
}

std::optional<RunResult> run_program(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& env,
                                     const std::filesystem::path& scratch,
                                     const std::filesystem::path& errors, std::chrono::milliseconds timeout) {
  // The counter gives each run its own output file in the scratch folder, even when runs overlap
  // across threads.
  static std::atomic<unsigned> counter{0};
  const auto output = scratch / ("run-" + std::to_string(counter++) + ".out");
  auto child = ChildProcess::spawn(argv, env, output, errors);
  if (!child) {
    return std::nullopt;
  }
  const auto status = child->wait(timeout);
  if (!status) {
    child->stop(SIGKILL, std::chrono::seconds{5});
    return std::nullopt;
  }
  RunResult result;
  // A child ended by a signal reports -1.
  result.exit_code = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
  result.output = text.str();
  std::error_code ignored;
  std::filesystem::remove(output, ignored);
  return result;
}

}  // namespace audio::testing
