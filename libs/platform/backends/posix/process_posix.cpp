// Processes on POSIX: posix_spawn into a new session, /proc/self/exe.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/process.hpp"
#include "posix_names.hpp"

extern char** environ;

namespace platform {

namespace {

// Children started here that have not been reaped yet. Nobody waits for a detached child, so each
// spawn collects the ones that have ended meanwhile instead of leaving them as zombies.
std::mutex spawned_mutex;  // guards spawned_children
std::vector<pid_t> spawned_children;

void reap_ended_children() {
  std::erase_if(spawned_children, [](pid_t pid) {
    int status = 0;
    const pid_t result = ::waitpid(pid, &status, WNOHANG);
    // ECHILD: someone else (a SIGCHLD handler) reaped it already.
    return result == pid || (result < 0 && errno == ECHILD);
  });
}

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() {
    if (ok_) {
      ::posix_spawnattr_destroy(&attributes_);
    }
  }
  // A new session (so the child survives the caller's terminal and process group), an empty signal
  // mask and default signal handlers.
  int configure() {
    if (!ok_) {
      return ENOMEM;
    }
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    if (int rc = ::posix_spawnattr_setsigmask(&attributes_, &empty); rc != 0) {
      return rc;
    }
    if (int rc = ::posix_spawnattr_setsigdefault(&attributes_, &all); rc != 0) {
      return rc;
    }
    return ::posix_spawnattr_setflags(&attributes_,
                                      POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  bool ok_ = false;
};

}  // namespace

support::Result<std::filesystem::path, Error> current_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return support::fail(posix::errno_error(error.value(), "find own executable", "/proc/self/exe"));
  }
  return path;
}

support::Result<ProcessId, Error> spawn_detached(const std::filesystem::path& program,
                                                 std::span<const std::string> arguments) {
  const std::string program_text = program.string();
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program_text.c_str()));
  for (const auto& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  SpawnAttributes attributes;
  if (int rc = attributes.configure(); rc != 0) {
    return support::fail(posix::errno_error(rc, "start process", program_text));
  }

  std::lock_guard lock(spawned_mutex);
  reap_ended_children();
  pid_t pid = 0;
  if (int rc = ::posix_spawn(&pid, program_text.c_str(), nullptr, attributes.get(), argv.data(), environ);
      rc != 0) {
    return support::fail(posix::errno_error(rc, "start process", program_text));
  }
  spawned_children.push_back(pid);
  return static_cast<ProcessId>(pid);
}

std::optional<std::string> path_argument(const std::filesystem::path& path) {
  return path.native();
}

}  // namespace platform
