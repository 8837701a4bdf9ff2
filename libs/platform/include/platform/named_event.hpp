#pragma once
// Named events with timed waits: a game's "data valid" signal.
//
// Backends: win32 (OpenEventA with SYNCHRONIZE / WaitForSingleObject; CreateEventA / SetEvent for the
// writing side) and posix (named semaphores, the same name rule as shared memory: "Local\x" is
// sem_open("/x")). Events behave as auto-reset events: a signal releases one wait, signals while
// already signalled do not accumulate.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "support/result.hpp"

namespace platform {

enum class WaitOutcome { Signalled, TimedOut };

namespace detail {
struct EventHandle;  // defined by each backend
}

// A shared handle to a named event. Copies share the one OS handle, which is closed when the last
// copy goes: a thread waiting on its own copy keeps the handle alive while the owner drops theirs.
// Each copy may be used from one thread at a time; different copies from different threads.
class NamedEvent {
 public:
  NamedEvent() = default;

  // Opens an existing event for waiting. NotFound when no such event exists yet.
  [[nodiscard]] static support::Result<NamedEvent, Error> open(std::string_view name);
  // Creates the event (or opens it when it exists) for signalling; tests and fake games use this.
  // On POSIX the name is removed when the last copy of the creating handle goes.
  [[nodiscard]] static support::Result<NamedEvent, Error> create(std::string_view name);

  // Blocks up to `timeout` for the event. Errors only for an empty handle or an OS failure.
  [[nodiscard]] support::Result<WaitOutcome, Error> wait(std::chrono::milliseconds timeout) const;
  // Sets the event. Needs a handle from create() on Windows (AccessDenied otherwise).
  [[nodiscard]] support::Result<void, Error> signal() const;

  [[nodiscard]] bool valid() const noexcept { return handle_ != nullptr; }
  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  // Drops this copy's share of the handle.
  void reset() noexcept {
    handle_.reset();
    name_.clear();
  }

 private:
  NamedEvent(std::string name, std::shared_ptr<detail::EventHandle> handle)
      : name_(std::move(name)), handle_(std::move(handle)) {}

  std::string name_;
  std::shared_ptr<detail::EventHandle> handle_;
};

}  // namespace platform
