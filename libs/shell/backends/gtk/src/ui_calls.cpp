#include "shell/gtk/ui_calls.hpp"

namespace shell::gtk {

void UiCalls::open() {
  std::lock_guard lock(state_->mutex);
  state_->open = true;
}

void UiCalls::close() {
  {
    std::lock_guard lock(state_->mutex);
    state_->open = false;
  }
  state_->changed.notify_all();
}

UiCallOutcome UiCalls::call(const Post& post, std::function<void()> job, std::chrono::nanoseconds timeout) {
  auto state = state_;
  auto call = std::make_shared<Call>();
  {
    std::lock_guard lock(state->mutex);
    if (!state->open) {
      return UiCallOutcome::Closed;
    }
  }
  // A queue that drops the job (the loop has ended) destroys it unclaimed: the caller stops waiting
  // at once. After a run this changes nothing.
  struct Unclaimed {
    Unclaimed(std::shared_ptr<State> state, std::shared_ptr<Call> call)
        : state(std::move(state)), call(std::move(call)) {}
    Unclaimed(const Unclaimed&) = delete;
    Unclaimed& operator=(const Unclaimed&) = delete;
    std::shared_ptr<State> state;
    std::shared_ptr<Call> call;
    ~Unclaimed() {
      std::unique_lock lock(state->mutex);
      if (call->phase == Phase::Queued) {
        call->phase = Phase::Dropped;
        lock.unlock();
        state->changed.notify_all();
      }
    }
  };
  auto unclaimed = std::make_shared<Unclaimed>(state, call);
  post([state, call, unclaimed, job = std::move(job)] {
    {
      std::lock_guard lock(state->mutex);
      if (call->phase != Phase::Queued) {
        return;  // given up by its caller
      }
      call->phase = Phase::Running;
    }
    struct Finished {
      State& state;
      Call& call;
      ~Finished() {
        {
          std::lock_guard lock(state.mutex);
          call.phase = Phase::Done;
        }
        state.changed.notify_all();
      }
    } finished{*state, *call};
    job();
  });
  unclaimed.reset();

  std::unique_lock lock(state->mutex);
  const bool settled = state->changed.wait_for(lock, timeout, [&] {
    return call->phase == Phase::Done || call->phase == Phase::Dropped ||
           (call->phase == Phase::Queued && !state->open);
  });
  switch (call->phase) {
    case Phase::Done:
      return UiCallOutcome::Ran;
    case Phase::Dropped:
      return UiCallOutcome::Closed;
    case Phase::Queued:
      call->phase = Phase::Dropped;
      return settled ? UiCallOutcome::Closed : UiCallOutcome::TimedOut;
    case Phase::Running:
      break;
  }
  // Claimed before the time was over: the job may use what the caller holds until it ends.
  state->changed.wait(lock, [&] { return call->phase == Phase::Done; });
  return UiCallOutcome::Ran;
}

}  // namespace shell::gtk
