/*
 * Runs a context build on a thread started with _beginthreadex, reserving an 8 MiB stack. It waits
 * without a time limit, closes the thread handle and returns the build's result. ContextJob lives
 * on the caller's stack, which holds because the wait outlasts the thread. A std::exception from
 * the build becomes a failure with its what() text.
 */
#include <process.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>

#include "app/run.hpp"

namespace app {
namespace {

constexpr unsigned kContextStackBytes = 8u * 1024u * 1024u;

struct ContextJob {
  std::function<support::Result<shell::ShellContext, std::string>()> build;
  std::optional<support::Result<shell::ShellContext, std::string>> result;
};

unsigned __stdcall run_context_job(void* argument) {
  auto* job = static_cast<ContextJob*>(argument);
  try {
    job->result = job->build();
  } catch (const std::exception& error) {
    job->result = support::fail(std::string(error.what()));
  }
  return 0;
}

}  // namespace

support::Result<support::Result<shell::ShellContext, std::string>, std::string> build_on_large_stack(
    const std::function<support::Result<shell::ShellContext, std::string>()>& build) {
  ContextJob job{build, std::nullopt};
  // The size is reserved, not committed: only the pages the build touches are used.
  const auto thread = _beginthreadex(nullptr, kContextStackBytes, &run_context_job, &job,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  // _beginthreadex returns 0 on failure and sets errno, which is why strerror(errno) is used.
  if (thread == 0) {
    return support::fail("unable to create thread with 8MiB stack: " + std::string(std::strerror(errno)));
  }
  const auto handle = reinterpret_cast<HANDLE>(thread);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
  return std::move(*job.result);
}

}  // namespace app
