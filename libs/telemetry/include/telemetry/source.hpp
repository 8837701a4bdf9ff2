#pragma once
// Telemetry sources: the pipeline's handle on one game (or on the replay of a recording).
//
// A game source has two halves that meet in two shared values, the client slot and `sim_state`:
//  - a polling thread (started by the provider with start_source) connects to the game's channel,
//    stores the working client in the client slot and reports the running session in sim_state;
//  - get_telemetry takes the client out for one poll, converts the sample into a CarState and puts
//    the client back.
// Copies of a TelemetrySource share the game's state (driver) and keep their own cursor (the last car
// state and the time of the last sample), so each provider session starts from its first real sample.
#include <any>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "gamelink/ac_wait.hpp"
#include "gamelink/sim_client_error.hpp"
#include "support/clock.hpp"
#include "support/result.hpp"
#include "telemetry/car_state.hpp"
#include "telemetry/game.hpp"
#include "telemetry/session.hpp"

namespace telemetry {

// The variants, in the provider's candidate order (also its tie-break between games).
enum class SourceKind : std::uint8_t { Acc, Ac, AcEvo, AcRally, Ams2, IRacing, F1, Lmu, Pmr, R3e, Replay };
inline constexpr std::size_t kSourceKindCount = 11;

// What the framework knows of one variant: its texts, its game and its connection attempt time-out.
struct SourceTraits {
  std::string_view display;     // "Telemetry Source: ACC"
  std::string_view log_target;  // "telemetry::source::acc"
  std::optional<Game> game;     // the game reported in sim_state (the replay reports its recording's)
  // Polling-loop texts. Logged at debug level, except the start, attempt, connected and stop texts of
  // sources with `lifecycle_at_info` (PMR).
  std::string_view start_text;
  std::string_view attempt_text;
  std::string_view connected_text;
  std::string_view got_data_text;
  std::string_view no_data_text;
  std::string_view stop_text;
  std::chrono::nanoseconds attempt_timeout{0};
  bool lifecycle_at_info = false;
};

[[nodiscard]] const SourceTraits& source_traits(SourceKind kind);
// The display text, "Telemetry Source: ACC".
[[nodiscard]] std::string_view to_string(SourceKind kind);

// A poll that was cut short: its time-out (the provider's 100 ms) or a shutdown.
enum class PollAbort : std::uint8_t { TimedOut, Stopped };
// Why get_telemetry gave no car state: the source's error, or the caller's budget ran out.
using PollError = std::variant<gamelink::SimClientError, PollAbort>;

[[nodiscard]] PollAbort to_poll_abort(gamelink::WaitEnd end);

// What a game policy of PollingSource names: its kind, its client and sample types, and the results
// of its connection attempt and its read. A policy derives from it and declares
//   Connected connect(const gamelink::WaitBudget&) const;
//   Polled read(Client&, const gamelink::WaitBudget&) const;
//   CarState convert(const Sample&, const CarState* previous, double ms, support::Uint128 epoch_ms) const;
template <SourceKind Kind, class ClientType, class SampleType>
struct GamePolicyTypes {
  static constexpr SourceKind kKind = Kind;
  using Client = ClientType;
  using Sample = SampleType;
  using Connected = support::Result<Client, gamelink::WaitEnd>;
  using Polled = support::Result<std::optional<Sample>, PollError>;
};

// The state a copy of a source keeps for itself.
struct SourceCursor {
  // The copy's last converted sample: the empty car state until its first (a session's first sample
  // takes its yaw change against heading 0).
  CarState last_car_state;
  // When the copy converted its last sample; absent until its first.
  std::optional<support::Clock::SteadyTime> last_update;
  // What a game's get_telemetry keeps per copy beyond these (Assetto Corsa: the last converted record).
  std::any game_state;
};

// ms_since_last_update of a sample converted at `now`: the time since the copy's last sample, or,
// for a session's first, since the source was `created` (the candidate's time, which no session moves).
[[nodiscard]] double ms_since_last_update(const SourceCursor& cursor, support::Clock::SteadyTime created,
                                          support::Clock::SteadyTime now);

// One game's (or the replay's) implementation. Implementations own their polling threads, pass a
// per-run stop token into every wait, and join them on stop and on destruction. Thread safety:
// start_polling/stop_polling are called by the provider's game check only; sim_state from any thread;
// get_telemetry by one caller at a time.
class SourceDriver {
 public:
  virtual ~SourceDriver() = default;

  [[nodiscard]] virtual SourceKind kind() const = 0;
  // The session the polling thread has found; stays set after the game has gone, until start_polling.
  [[nodiscard]] virtual std::optional<SessionInfo> sim_state() const = 0;
  // start_source: stops and joins the polling thread of the previous start, releases any client left
  // in the slot, clears sim_state and starts a new polling thread. Does nothing for the replay.
  virtual void start_polling() = 0;
  // Stops the running polling thread and joins it: every wait of the loop wakes on the stop (an
  // attempt in progress is abandoned), so this returns promptly. Does nothing when none runs.
  virtual void stop_polling() = 0;
  // One poll: the next sample converted into cursor.last_car_state, or why there is none. Blocks at
  // most until `budget` ends; a poll cut short releases the client it had taken (the slot stays empty).
  virtual support::Result<CarState, PollError> get_telemetry(SourceCursor& cursor,
                                                             const gamelink::WaitBudget& budget) = 0;
};

class TelemetrySource {
 public:
  explicit TelemetrySource(std::shared_ptr<SourceDriver> driver) : driver_(std::move(driver)) {}

  [[nodiscard]] SourceKind kind() const { return driver_->kind(); }
  [[nodiscard]] std::string_view display() const { return to_string(kind()); }
  [[nodiscard]] std::optional<SessionInfo> sim_state() const { return driver_->sim_state(); }
  void start_source() { driver_->start_polling(); }
  void stop_source() { driver_->stop_polling(); }

  // See SourceDriver::get_telemetry. Uses and updates this copy's cursor.
  support::Result<CarState, PollError> get_telemetry(const gamelink::WaitBudget& budget) {
    return driver_->get_telemetry(cursor_, budget);
  }

  [[nodiscard]] const SourceCursor& cursor() const { return cursor_; }
  [[nodiscard]] const std::shared_ptr<SourceDriver>& driver() const { return driver_; }

 private:
  std::shared_ptr<SourceDriver> driver_;
  SourceCursor cursor_;
};

}  // namespace telemetry
