/*
 * Runs a callable on a new thread with the requested stack size and blocks until that thread ends.
 * Any exception the callable throws is caught on the thread and thrown again on the caller's
 * thread.
 */
#include <process.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include "platform/large_stack.hpp"

namespace platform {
namespace {

struct Job {
  const std::function<void()>* run;
  std::exception_ptr failure;
};

// Catching everything keeps an exception from leaving the thread procedure; run_on_large_stack
// rethrows the stored exception.
unsigned __stdcall run_job(void* argument) {
  auto* job = static_cast<Job*>(argument);
  try {
    (*job->run)();
  } catch (...) {
    job->failure = std::current_exception();
  }
  return 0;
}

}  // namespace

support::Result<void, Error> run_on_large_stack(std::size_t stack_bytes, const std::function<void()>& job) {
  const std::string context = std::to_string(stack_bytes) + " bytes of stack";
  // _beginthreadex takes the stack size as an unsigned, so larger requests are refused before the
  // cast.
  if (stack_bytes > std::numeric_limits<unsigned>::max()) {
    return support::fail(make_error(ErrorKind::InvalidArgument, "create thread", context, "stack too large"));
  }
  Job state{&job, nullptr};
  // The size is reserved, not committed: only the pages the job touches are used.
  const auto thread = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), &run_job, &state,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) {
    return support::fail(make_error(ErrorKind::System, "create thread", context, std::strerror(errno)));
  }
  const auto handle = reinterpret_cast<HANDLE>(thread);
  // Waiting without a time limit keeps state and job alive for as long as the thread uses them.
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
  if (state.failure) {
    std::rethrow_exception(state.failure);
  }
  return {};
}

}  // namespace platform
