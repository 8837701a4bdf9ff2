#pragma once
// Test helper (POSIX): named shared memory and named semaphores stay in /dev/shm after their process
// ends, until someone removes them. A test that creates them (itself, or through a child such as
// fakegame) names them `<tag><pid><non-digit>...`: a tag of its own, then its process id. The guard
//  - on creation, removes what runs of the same tag left behind whose process is gone (a time-out
//    kills a test with SIGKILL: none of its own clean-up runs);
//  - when it goes, removes what is left under this process's id (a child that had to be killed).
// Declare it before the children and writers it cleans up after, so it goes after them.
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::testing {

class SharedMemoryLeftovers {
 public:
  explicit SharedMemoryLeftovers(std::string tag) : tag_(std::move(tag)), own_(::getpid()) {
    remove_where([this](pid_t owner) { return owner != own_ && !alive(owner); });
  }
  SharedMemoryLeftovers(const SharedMemoryLeftovers&) = delete;
  SharedMemoryLeftovers& operator=(const SharedMemoryLeftovers&) = delete;
  ~SharedMemoryLeftovers() {
    remove_where([this](pid_t owner) { return owner == own_; });
  }

  // The tag and this process's id: names continue with a non-digit.
  [[nodiscard]] std::string prefix() const { return tag_ + std::to_string(own_); }

 private:
  static bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

  // The process id in `name` when it is one of this tag's names.
  [[nodiscard]] std::optional<pid_t> owner(std::string_view name) const {
    if (!name.starts_with(tag_)) {
      return std::nullopt;
    }
    name.remove_prefix(tag_.size());
    const auto digits = name.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos || digits > 9) {
      return std::nullopt;
    }
    return static_cast<pid_t>(std::stol(std::string(name.substr(0, digits))));
  }

  template <class Predicate>
  void remove_where(Predicate remove) const {
    constexpr std::string_view kSemaphore = "sem.";  // how glibc stores a named semaphore
    std::error_code error;
    for (std::filesystem::directory_iterator it("/dev/shm", error), end; !error && it != end;
         it.increment(error)) {
      const std::string file = it->path().filename().string();
      const bool semaphore = file.starts_with(kSemaphore);
      const std::string name = semaphore ? file.substr(kSemaphore.size()) : file;
      const auto pid = owner(name);
      if (!pid || !remove(*pid)) {
        continue;
      }
      if (semaphore) {
        ::sem_unlink(("/" + name).c_str());
      } else {
        ::shm_unlink(("/" + name).c_str());
      }
    }
  }

  std::string tag_;
  pid_t own_;
};

}  // namespace platform::testing
