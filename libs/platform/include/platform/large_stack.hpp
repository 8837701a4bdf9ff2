#pragma once
// Running a job on a thread with a large stack, for work whose recursion depth the caller cannot
// bound well enough for the default stack (1 MiB on Windows).
//
// Backends: posix (pthread attributes) and win32 (_beginthreadex with the size as a reservation, so
// only the pages the job touches are committed).
#include <cstddef>
#include <functional>

#include "platform/error.hpp"
#include "support/result.hpp"

namespace platform {

// Runs `job` on a new thread with a stack of `stack_bytes` and waits for it to end. An exception the
// job throws is rethrown here. Fails (System, "create thread (<size> stack): <cause>") when the
// thread cannot be created; the job has not run then.
[[nodiscard]] support::Result<void, Error> run_on_large_stack(std::size_t stack_bytes,
                                                              const std::function<void()>& job);

}  // namespace platform
