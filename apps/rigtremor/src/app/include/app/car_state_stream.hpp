#pragma once
// The car-state stream to the UI: forwards the provider's car states as the event `car_state`.
//
// It waits for the provider (looking once a second), subscribes once, and then loops: drain the
// car states that have arrived (stopping at the first message that is not one, at an empty queue,
// a lag or a closed broadcast), wait for the next tick of an 8 ms interval, and send the newest car
// state when at least 8 ms have passed since the end of the previous send. The last car state is
// repeated while no newer one arrives and is never cleared. A closed broadcast (the provider has
// gone) ends the stream: nothing more is sent. A failed send is logged (target
// `app_lib`) as " Failed to send car state to JS: <error>". Pausing the effects does not stop it.
//
// While nobody takes car states (an Audience that says so) the stream parks without ticking; when
// someone does again it first takes the newest car state that arrived meanwhile (past lags and
// session messages) and goes on on the same 8 ms grid, so a listener sees what it would have seen
// had the stream ticked all along.
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "support/broadcast.hpp"
#include "support/clock.hpp"
#include "support/result.hpp"
#include "telemetry/telemetry_message.hpp"

namespace shell {
class App;
}

namespace app {

// An interval timer whose first tick completes at once and whose missed ticks are skipped: a tick
// observed at most 5 ms after its deadline schedules the next one a period after that deadline;
// a later one re-aligns to the period's grid: now + period - ((now - deadline) % period).
class IntervalTimer {
 public:
  IntervalTimer(support::Clock& clock, std::chrono::nanoseconds period);
  // Waits for the next tick; false when `stop` was requested first.
  bool tick(std::stop_token stop);
  // Passes over the ticks due before `instant` without waking for them.
  void skip_before(support::Clock::SteadyTime instant);

 private:
  support::Clock& clock_;
  const std::chrono::nanoseconds period_;
  support::Clock::SteadyTime deadline_;
};

class CarStateStream {
 public:
  using Receiver = support::BroadcastReceiver<telemetry::TelemetryMessage>;
  // Subscribes to the provider's broadcast; nothing while there is no provider yet.
  using Subscribe = std::function<std::optional<Receiver>()>;
  // Sends one car state to the UI; the error text is logged.
  using Send = std::function<support::Result<void, std::string>(const telemetry::CarState&)>;

  struct Timings {
    std::chrono::nanoseconds provider_poll = std::chrono::seconds{1};
    std::chrono::nanoseconds period = std::chrono::milliseconds{8};
    std::chrono::nanoseconds min_gap = std::chrono::milliseconds{8};
  };

  // Who takes the car states. Empty members: always someone.
  struct Audience {
    // True while someone takes car states.
    std::function<bool()> present;
    // Blocks until someone does (true) or `stop` is requested (false).
    std::function<bool(std::stop_token)> wait;
  };

  // Starts the stream's thread at once.
  CarStateStream(support::Clock& clock, Subscribe subscribe, Send send, Timings timings, Audience audience);
  CarStateStream(support::Clock& clock, Subscribe subscribe, Send send, Timings timings)
      : CarStateStream(clock, std::move(subscribe), std::move(send), timings, Audience{}) {}
  CarStateStream(support::Clock& clock, Subscribe subscribe, Send send)
      : CarStateStream(clock, std::move(subscribe), std::move(send), Timings{}, Audience{}) {}
  CarStateStream(const CarStateStream&) = delete;
  CarStateStream& operator=(const CarStateStream&) = delete;
  // Stops and joins the thread.
  ~CarStateStream();

  // False once the thread has ended (its broadcast closed, or it was stopped).
  [[nodiscard]] bool running() const { return running_.load(); }

 private:
  void run(std::stop_token stop);
  void run_loop(const std::stop_token& stop);

  support::Clock& clock_;
  Subscribe subscribe_;
  Send send_;
  const Timings timings_;
  const Audience audience_;
  std::atomic<bool> running_{true};
  std::jthread thread_;  // last: starts after, and stops before, the members above
};

// The application's stream: the provider from its slot, sends as the event `car_state`.
std::unique_ptr<CarStateStream> start_car_state_stream(shell::App& app);

}  // namespace app
