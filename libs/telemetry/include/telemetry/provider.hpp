#pragma once
// TelemetryProvider: decides which game is being played and broadcasts its telemetry as
// TelemetryMessage values: StartSession, CarState samples, StopSession.
//
// Two loops on threads of their own hand control to each other over two channels:
//  - the game check starts every candidate's polling thread, makes the first candidate (in list
//    order) that reports a session the current source, stops every polling thread and wakes the read
//    loop; while none reports one it looks again every second;
//  - the read loop broadcasts StartSession, polls the current source with a 100 ms time-out,
//    broadcasts car states no closer together than 8 ms (the first no sooner than 8 ms after
//    StartSession), and on the first failure broadcasts StopSession and wakes the game check.
// Shutdown (destruction) during a session broadcasts StopSession before the broadcast closes.
// The broadcast holds 1024 messages; sending never waits, and a broadcast nobody listens to is fine.
// Log target: telemetry::provider.
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "support/broadcast.hpp"
#include "support/channel.hpp"
#include "support/clock.hpp"
#include "telemetry/session.hpp"
#include "telemetry/source.hpp"
#include "telemetry/telemetry_message.hpp"

namespace telemetry {

struct ProviderTimings {
  std::chrono::nanoseconds pass_interval = std::chrono::seconds{1};               // game check passes
  std::chrono::nanoseconds read_timeout = std::chrono::milliseconds{100};         // one get_telemetry
  std::chrono::nanoseconds min_car_state_spacing = std::chrono::milliseconds{8};  // broadcast throttle
};

inline constexpr std::size_t kBroadcastCapacity = 1024;

class TelemetryProvider {
 public:
  // Takes the candidate list (make_sources()) and starts both loops at once; the first game check
  // pass runs immediately.
  explicit TelemetryProvider(std::vector<TelemetrySource> candidates,
                             support::Clock& clock = support::system_clock(), ProviderTimings timings = {});
  TelemetryProvider(const TelemetryProvider&) = delete;
  TelemetryProvider& operator=(const TelemetryProvider&) = delete;
  // Stops both loops and every polling thread and joins them. Subscribers then see the broadcast close.
  ~TelemetryProvider();

  // A receiver of every message sent from now on.
  [[nodiscard]] support::BroadcastReceiver<TelemetryMessage> subscribe();
  // The running session, if any.
  [[nodiscard]] std::optional<SessionInfo> current_session() const;

 private:
  using Wake = std::monostate;

  void run_game_check_loop(const std::stop_token& stop);
  void run_telemetry_read_loop(const std::stop_token& stop);
  // One waiting period of the game check: passes until a source is current. False on shutdown.
  bool find_session(const std::stop_token& stop);
  void stop_all_polling();
  // One session of the read loop, from StartSession to StopSession.
  void read_session(const std::stop_token& stop);
  void end_session();
  std::optional<TelemetrySource> take_current_source();

  support::Clock& clock_;
  const ProviderTimings timings_;
  support::Broadcast<TelemetryMessage> broadcast_{kBroadcastCapacity};
  support::Channel<Wake> reader_start_;
  support::Channel<Wake> game_check_;

  mutable std::mutex session_mutex_;  // guards current_session_
  std::optional<SessionInfo> current_session_;
  std::mutex candidates_mutex_;  // guards candidates_ (locked before any other of these mutexes)
  std::vector<TelemetrySource> candidates_;
  std::mutex current_mutex_;  // guards current_source_
  std::optional<TelemetrySource> current_source_;

  // Last members: stopped and joined before the state above goes.
  std::jthread game_check_thread_;
  std::jthread read_thread_;
};

}  // namespace telemetry
