/*
 * Runs a background thread that forwards the newest telemetry car state to the UI as the
 * "car_state" event on a fixed tick. The thread polls until a provider subscription exists. Each
 * loop then drains the receiver into one latest state, waits for the IntervalTimer's next
 * deadline, and sends if the minimum gap since the last send has passed. While nobody listens, it
 * blocks until a listener appears, catches up to the newest state and moves the timer past the
 * missed ticks. The constructor starts the thread and the destructor stops and joins it; a closed
 * receiver or a stop request ends the stream.
 */
#include "app/car_state_stream.hpp"

#include <variant>

#include "app/states.hpp"
#include "shell/app.hpp"
#include "support/log.hpp"
#include "support/thread_name.hpp"
#include "telemetry/car_state.hpp"
#include "telemetry/provider.hpp"

namespace app {
namespace {

// A tick seen at most this long after its deadline keeps the fixed schedule; a later one realigns
// the schedule to its grid.
constexpr std::chrono::milliseconds kLateTolerance{5};
constexpr std::string_view kEvent = "car_state";

}  // namespace

IntervalTimer::IntervalTimer(support::Clock& clock, std::chrono::nanoseconds period)
    : clock_(clock), period_(period), deadline_(clock.steady_now()) {}

// Returns false when the sleep reports failure or a stop is requested, and true once the deadline
// has passed; each true return moves the deadline forward.
bool IntervalTimer::tick(std::stop_token stop) {
  auto now = clock_.steady_now();
  if (now < deadline_) {
    if (!clock_.sleep_for(deadline_ - now, stop)) {
      return false;
    }
    // Re-read the clock after sleeping, because the lateness below is measured from the actual
    // wake-up.
    now = clock_.steady_now();
  }
  if (stop.stop_requested()) {
    return false;
  }
  // Example with a 10 ms period and deadline 100: a wake at 123 is 23 late, so the deadline
  // becomes 123 + 10 - 3 = 130, the next point on the original 10 ms grid. Missed ticks are
  // dropped, not run in a burst.
  const auto late = now - deadline_;
  if (late <= kLateTolerance) {
    deadline_ += period_;
  } else {
    deadline_ = now + period_ - (late % period_);
  }
  return true;
}

// Steps the deadline forward in whole periods, so the grid phase is kept. For example, deadline
// 100, period 10 and instant 1234 give 1240.
void IntervalTimer::skip_before(support::Clock::SteadyTime instant) {
  while (deadline_ < instant) {
    deadline_ += period_;
  }
}

CarStateStream::CarStateStream(support::Clock& clock, Subscribe subscribe, Send send, Timings timings,
                               Audience audience)
    : clock_(clock),
      subscribe_(std::move(subscribe)),
      send_(std::move(send)),
      timings_(timings),
      audience_(std::move(audience)),
      thread_([this](std::stop_token stop) {
        support::set_current_thread_name("rt-car-state");
        run(stop);
      }) {}

// The stop request wakes the stop-token waits in run_loop, so the thread returns before the
// members it uses are destroyed.
CarStateStream::~CarStateStream() {
  thread_.request_stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void CarStateStream::run(std::stop_token stop) {
  run_loop(stop);
  // Cleared on every exit from run_loop: closed receiver, stop request or failed wait.
  running_ = false;
}

void CarStateStream::run_loop(const std::stop_token& stop) {
  // No provider yet: retry every provider_poll until one exists or a stop is requested.
  std::optional<Receiver> receiver = subscribe_();
  while (!receiver) {
    if (!clock_.sleep_for(timings_.provider_poll, stop)) {
      return;
    }
    receiver = subscribe_();
  }
  IntervalTimer timer(clock_, timings_.period);
  // Starting at now lets the first available state go out on the first tick.
  auto next_send_at = clock_.steady_now();
  // Never cleared after a send: each tick past the gap sends the newest state again, even if it is
  // unchanged.
  std::optional<telemetry::CarState> latest;
  const auto log = support::logger("app_lib");
  const auto closed = [&] {
    // The provider has gone: nothing newer will come, and repeating the last car state would show
    // a session that has ended.
    log->info("Telemetry broadcast closed - car-state stream stopped");
  };
  while (true) {
    // An empty present function means the audience is always treated as present, and the loop
    // never waits.
    if (audience_.present && !audience_.present()) {
      if (!audience_.wait(stop)) {
        return;
      }
      // Catch up with what a stream that had ticked all along would hold now: the newest car state.
      while (true) {
        auto received = receiver->try_recv();
        if (received.status == support::RecvStatus::Closed) {
          closed();
          return;
        }
        if (received.status) {
          break;  // empty
        }
        if (auto* state = received.message ? std::get_if<telemetry::CarState>(&*received.message) : nullptr) {
          latest = std::move(*state);
        }
      }
      // Without this, the stale deadline would make the next tick fire at once instead of on the
      // next grid point.
      timer.skip_before(clock_.steady_now());
    }
    // Drains everything queued before the tick wait; messages that arrive during the sleep wait
    // for the next loop.
    while (true) {
      auto received = receiver->try_recv();
      if (received.status == support::RecvStatus::Closed) {
        closed();
        return;
      }
      if (!received.has_message()) {
        break;  // empty or lagged
      }
      auto* state = std::get_if<telemetry::CarState>(&*received.message);
      if (state == nullptr) {
        break;  // a session start or stop ends the drain and changes nothing
      }
      latest = std::move(*state);
    }
    if (!timer.tick(stop)) {
      return;
    }
    // Sends only once a state has been seen and min_gap has elapsed since the previous send.
    if (latest && clock_.steady_now() >= next_send_at) {
      // A failed send is only logged; the gap still starts, so the next attempt comes no sooner
      // than a successful one would.
      if (auto sent = send_(*latest); !sent) {
        log->error(" Failed to send car state to JS: {}", sent.error());
      }
      next_send_at = clock_.steady_now() + timings_.min_gap;
      // A tick before next_send_at sends nothing unless it is observed later than the send took:
      // not worth a wake-up (the sends stay on the ticks, at most one per 8 ms).
      timer.skip_before(next_send_at);
    }
  }
}

// app is captured by reference in send and audience, so it must outlive the returned stream.
std::unique_ptr<CarStateStream> start_car_state_stream(shell::App& app) {
  auto provider_slot = app.state().get<TelemetryProviderSlot>();
  auto subscribe = [provider_slot]() -> std::optional<CarStateStream::Receiver> {
    // The slot is locked on every subscribe attempt, so a provider installed after start-up is
    // picked up by the polling loop.
    auto provider = provider_slot->lock();
    if (!provider) {
      return std::nullopt;
    }
    return provider->subscribe();
  };
  auto send = [&app](const telemetry::CarState& state) -> support::Result<void, std::string> {
    // Serializes the state to JSON and emits it; an emit failure becomes its message text for the
    // error log.
    if (auto emitted = app.events().emit_json(kEvent, telemetry::to_json(state)); !emitted) {
      return support::fail(std::move(emitted.error().message));
    }
    return {};
  };
  CarStateStream::Audience audience;
  // Presence and waiting are both keyed on listeners of the same event name that send emits.
  audience.present = [&app] { return app.events().listened(kEvent); };
  audience.wait = [&app](std::stop_token stop) { return app.events().wait_until_listened(kEvent, stop); };
  // Default Timings supply period, provider_poll and min_gap.
  return std::make_unique<CarStateStream>(app.clock(), std::move(subscribe), std::move(send),
                                          CarStateStream::Timings{}, std::move(audience));
}

}  // namespace app
