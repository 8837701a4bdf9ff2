/*
 * Runs a context build on a pthread with an 8 MiB stack and joins it before returning. ContextJob
 * carries the build function in and the result out, and it lives on the caller's stack, which is
 * valid because the join waits for the thread. A std::exception from the build is stored as a
 * failure with its what() text.
 */
#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>

#include "app/run.hpp"

namespace app {
namespace {

constexpr std::size_t kContextStackBytes = 8u * 1024u * 1024u;

struct ContextJob {
  std::function<support::Result<shell::ShellContext, std::string>()> build;
  std::optional<support::Result<shell::ShellContext, std::string>> result;
};

void* run_context_job(void* argument) {
  auto* job = static_cast<ContextJob*>(argument);
  try {
    job->result = job->build();
  } catch (const std::exception& error) {
    job->result = support::fail(std::string(error.what()));
  }
  return nullptr;
}

}  // namespace

support::Result<support::Result<shell::ShellContext, std::string>, std::string> build_on_large_stack(
    const std::function<support::Result<shell::ShellContext, std::string>()>& build) {
  ContextJob job{build, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  // pthread_create returns the error number itself rather than setting errno, hence
  // strerror(created).
  const int created = pthread_create(&thread, &attributes, &run_context_job, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    return support::fail("unable to create thread with 8MiB stack: " + std::string(std::strerror(created)));
  }
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace app
