// Named events on Windows.
#include <windows.h>

#include <algorithm>

#include "platform/named_event.hpp"
#include "win32_text.hpp"

namespace platform {

namespace detail {
// Owns one event HANDLE and closes it when destroyed. Copying is deleted, so NamedEvent shares it
// through a shared_ptr.
struct EventHandle {
  explicit EventHandle(HANDLE handle) : handle(handle) {}
  EventHandle(const EventHandle&) = delete;
  EventHandle& operator=(const EventHandle&) = delete;
  ~EventHandle() { ::CloseHandle(handle); }

  HANDLE handle;
};
}  // namespace detail

namespace {

Error no_handle(std::string_view operation) {
  return make_error(ErrorKind::InvalidArgument, operation, "", "no event handle held");
}

}  // namespace

support::Result<NamedEvent, Error> NamedEvent::open(std::string_view name) {
  if (!win32::valid_object_name(name)) {
    return support::fail(
        make_error(ErrorKind::InvalidArgument, "open event", name, "not usable as an object name"));
  }
  const std::string text(name);
  // SYNCHRONIZE access is what WaitForSingleObject needs on this handle.
  HANDLE handle = ::OpenEventA(SYNCHRONIZE, FALSE, text.c_str());
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    // A missing event becomes NotFound, so callers can tell it from other system errors.
    if (code == ERROR_FILE_NOT_FOUND) {
      return support::fail(make_error(ErrorKind::NotFound, "open event", name, "no such event"));
    }
    return support::fail(win32::windows_error(code, "open event", name));
  }
  return NamedEvent(text, std::make_shared<detail::EventHandle>(handle));
}

support::Result<NamedEvent, Error> NamedEvent::create(std::string_view name) {
  if (!win32::valid_object_name(name)) {
    return support::fail(
        make_error(ErrorKind::InvalidArgument, "create event", name, "not usable as an object name"));
  }
  const std::string text(name);
  // Auto-reset, initially not set.
  HANDLE handle = ::CreateEventA(nullptr, FALSE, FALSE, text.c_str());
  if (handle == nullptr) {
    return support::fail(win32::windows_error(::GetLastError(), "create event", name));
  }
  return NamedEvent(text, std::make_shared<detail::EventHandle>(handle));
}

support::Result<WaitOutcome, Error> NamedEvent::wait(std::chrono::milliseconds timeout) const {
  const std::shared_ptr<detail::EventHandle> handle = handle_;  // keeps the handle open for the wait
  if (!handle) {
    return support::fail(no_handle("wait for event"));
  }
  // INFINITE is 0xFFFFFFFF: stay below it so a long time-out still ends.
  const auto milliseconds =
      static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1));
  switch (::WaitForSingleObject(handle->handle, milliseconds)) {
    // The event is auto-reset, so a successful wait also resets it: one signal releases one
    // waiter.
    case WAIT_OBJECT_0:
      return WaitOutcome::Signalled;
    case WAIT_TIMEOUT:
      return WaitOutcome::TimedOut;
    // Any other result, such as WAIT_FAILED, is reported with the last Windows error.
    default:
      return support::fail(win32::windows_error(::GetLastError(), "wait for event", name_));
  }
}

support::Result<void, Error> NamedEvent::signal() const {
  const std::shared_ptr<detail::EventHandle> handle = handle_;
  if (!handle) {
    return support::fail(no_handle("signal event"));
  }
  if (!::SetEvent(handle->handle)) {
    return support::fail(win32::windows_error(::GetLastError(), "signal event", name_));
  }
  return {};
}

}  // namespace platform
