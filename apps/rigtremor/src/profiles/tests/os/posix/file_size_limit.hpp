#pragma once
// While alive, this process cannot make a file larger than `bytes`: a longer write fails with EFBIG
// (SIGXFSZ is ignored). Unlike a read-only folder, this also holds for root.
#include <signal.h>
#include <sys/resource.h>

#include <cstddef>

namespace profiles_test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::size_t bytes) {
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    limited.rlim_cur = static_cast<rlim_t>(bytes);
    active_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // False where the limit could not be set: the caller skips its case.
  [[nodiscard]] bool active() const { return active_; }

 private:
  rlimit previous_{};
  sighandler_t previous_handler_ = SIG_DFL;
  bool active_ = false;
};

}  // namespace profiles_test
