// Named events on POSIX: named semaphores used as auto-reset events.
#include <fcntl.h>
#include <semaphore.h>

#include <cerrno>
#include <ctime>
#include <limits>

#include "platform/named_event.hpp"
#include "posix_names.hpp"

namespace platform {

namespace detail {
// Owns one semaphore from sem_open and closes it when destroyed; copying is deleted so the close
// happens once. When unlink_name is set, the name is removed as well, so the creator's last
// shared_ptr copy takes the name with it while opened handles leave it.
struct EventHandle {
  EventHandle(sem_t* semaphore, std::string unlink_name)
      : semaphore(semaphore), unlink_name(std::move(unlink_name)) {}
  EventHandle(const EventHandle&) = delete;
  EventHandle& operator=(const EventHandle&) = delete;
  ~EventHandle() {
    ::sem_close(semaphore);
    if (!unlink_name.empty()) {
      ::sem_unlink(unlink_name.c_str());
    }
  }

  sem_t* semaphore;
  std::string unlink_name;  // set for the creating side: the name goes with its last handle
};
}  // namespace detail

namespace {

// O_CREAT without O_EXCL opens an existing semaphore and keeps its count. A new one starts at 0,
// which means not signalled, and is readable and writable by this user only. Opening an absent
// name reports NotFound instead of the generic errno mapping.
support::Result<std::shared_ptr<detail::EventHandle>, Error> open_semaphore(std::string_view name,
                                                                            bool create) {
  const std::string_view operation = create ? "create event" : "open event";
  auto posix_name = posix::object_name(name);
  if (!posix_name) {
    return support::fail(std::move(posix_name.error()));
  }
  sem_t* semaphore =
      create ? ::sem_open(posix_name->c_str(), O_CREAT, 0600, 0U) : ::sem_open(posix_name->c_str(), 0);
  if (semaphore == SEM_FAILED) {
    const int code = errno;
    if (code == ENOENT) {
      return support::fail(make_error(ErrorKind::NotFound, operation, name, "no such event"));
    }
    return support::fail(posix::errno_error(code, operation, name));
  }
  // Only the creating side keeps the POSIX name, so only it unlinks.
  return std::make_shared<detail::EventHandle>(semaphore, create ? *posix_name : std::string());
}

// Builds an absolute CLOCK_MONOTONIC deadline, with the timeout clamped to between 0 and INT32_MAX
// milliseconds. For example, now = 5 s + 900,000,000 ns with a 250 ms timeout gives nanos
// 1,150,000,000, which carries into a deadline of 6 s + 150,000,000 ns.
timespec deadline_after(std::chrono::milliseconds timeout) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const auto clamped = std::min<std::chrono::milliseconds::rep>(
      std::max<std::chrono::milliseconds::rep>(timeout.count(), 0), std::numeric_limits<std::int32_t>::max());
  timespec deadline{};
  deadline.tv_sec = now.tv_sec + static_cast<time_t>(clamped / 1000);
  long nanos = now.tv_nsec + static_cast<long>(clamped % 1000) * 1'000'000L;
  if (nanos >= 1'000'000'000L) {
    nanos -= 1'000'000'000L;
    deadline.tv_sec += 1;
  }
  deadline.tv_nsec = nanos;
  return deadline;
}

Error no_handle(std::string_view operation) {
  return make_error(ErrorKind::InvalidArgument, operation, "", "no event handle held");
}

}  // namespace

support::Result<NamedEvent, Error> NamedEvent::open(std::string_view name) {
  auto handle = open_semaphore(name, false);
  if (!handle) {
    return support::fail(std::move(handle.error()));
  }
  return NamedEvent(std::string(name), std::move(*handle));
}

support::Result<NamedEvent, Error> NamedEvent::create(std::string_view name) {
  auto handle = open_semaphore(name, true);
  if (!handle) {
    return support::fail(std::move(handle.error()));
  }
  return NamedEvent(std::string(name), std::move(*handle));
}

// sem_clockwait takes one count, so each signal wakes one waiter and the event resets itself. A
// negative timeout makes the deadline "now", which turns the wait into a poll.
support::Result<WaitOutcome, Error> NamedEvent::wait(std::chrono::milliseconds timeout) const {
  const std::shared_ptr<detail::EventHandle> handle = handle_;  // keeps the semaphore open for the wait
  if (!handle) {
    return support::fail(no_handle("wait for event"));
  }
  const timespec deadline = deadline_after(timeout);
  // EINTR retries against the same absolute deadline, so an interruption does not lengthen the
  // total wait.
  while (::sem_clockwait(handle->semaphore, CLOCK_MONOTONIC, &deadline) != 0) {
    const int code = errno;
    if (code == ETIMEDOUT) {
      return WaitOutcome::TimedOut;
    }
    if (code != EINTR) {
      return support::fail(posix::errno_error(code, "wait for event", name_));
    }
  }
  return WaitOutcome::Signalled;
}

support::Result<void, Error> NamedEvent::signal() const {
  const std::shared_ptr<detail::EventHandle> handle = handle_;
  if (!handle) {
    return support::fail(no_handle("signal event"));
  }
  // An event that is already set stays set once: only post when nobody has a pending signal.
  int value = 0;
  if (::sem_getvalue(handle->semaphore, &value) == 0 && value > 0) {
    return {};
  }
  // Raises the count from 0 to 1, which releases exactly one waiter.
  if (::sem_post(handle->semaphore) != 0) {
    return support::fail(posix::errno_error(errno, "signal event", name_));
  }
  return {};
}

}  // namespace platform
