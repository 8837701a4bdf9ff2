#pragma once
// Jobs handed to the UI thread by callers that wait for them and may stop waiting.
//
// Whoever comes first decides about a job that is still queued: the UI thread claims it and runs it,
// or its caller gives it up (its time is over, or the UI thread's loop has ended) and it never runs.
// A job therefore runs only while its caller still waits, and may hold references to the caller's
// locals. A job that is already running is waited for to its end, however long it takes.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace shell::gtk {

enum class UiCallOutcome {
  Ran,       // the job has run to its end
  TimedOut,  // the UI thread did not take it in time; it will never run
  Closed,    // the loop is not running, has ended, or dropped the job; it never ran
};

class UiCalls {
 public:
  // Queues a job on the UI thread; the job may also be dropped without running.
  using Post = std::function<void(std::function<void()>)>;

  // Closed until opened: calls made before the loop runs fail at once.
  void open();
  // Ends the wait of every call whose job is still queued (those jobs never run) and fails later
  // calls at once.
  void close();

  // Hands `job` to `post` and waits as described above. Not to be called on the UI thread.
  UiCallOutcome call(const Post& post, std::function<void()> job, std::chrono::nanoseconds timeout);

 private:
  struct State {
    std::mutex mutex;  // guards open and every call's phase
    std::condition_variable changed;
    bool open = false;
  };
  enum class Phase { Queued, Running, Done, Dropped };
  struct Call {
    Phase phase = Phase::Queued;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace shell::gtk
