/*
 * Runs a job on a new pthread whose stack size the caller chooses and blocks until it finishes. A
 * Job record on the caller's stack carries the callable in and any exception out, and that
 * exception is rethrown on the calling thread. An Error comes back only when the stack size is
 * refused or the thread cannot be created.
 */
#include <pthread.h>

#include <cstring>
#include <exception>
#include <string>

#include "platform/large_stack.hpp"

namespace platform {
namespace {

struct Job {
  const std::function<void()>* run;
  std::exception_ptr failure;
};

void* run_job(void* argument) {
  auto* job = static_cast<Job*>(argument);
  try {
    (*job->run)();
  } catch (...) {
    job->failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

support::Result<void, Error> run_on_large_stack(std::size_t stack_bytes, const std::function<void()>& job) {
  Job state{&job, nullptr};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int failed = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  if (failed == 0) {
    failed = pthread_create(&thread, &attributes, &run_job, &state);
  }
  pthread_attr_destroy(&attributes);
  if (failed != 0) {
    return support::fail(make_error(ErrorKind::System, "create thread",
                                    std::to_string(stack_bytes) + " bytes of stack", std::strerror(failed)));
  }
  // Joining before reading state keeps state alive for the whole run and makes the thread's write
  // of failure visible to the check below.
  pthread_join(thread, nullptr);
  if (state.failure) {
    std::rethrow_exception(state.failure);
  }
  return {};
}

}  // namespace platform
