#pragma once
// The sources of the games that send UDP datagrams to us: F1 24 / F1 25 and Project Motor Racing.
// Both are PollingSource game policies over the gamelink readers.
//
// F1: each attempt tries both editions (in random order) within the 5 s attempt time-out, retrying
// every 5 s; the session and every car state report the edition that connected (F1 24 or F1 25: the
// packets carry the game's year; a session of F1 25 reported as F1 24 would name the wrong game on the
// home page and in the recording's name).
// PMR: one connection attempt every 5 s within the 10 s attempt time-out; car states carry no game
// (the session names it) and stay empty until a race-information record says a race is on (race
// state 1 or 2).
// A silence of about 0.6 s after data ends either game's session (their reads fail then).
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "gamelink/f1.hpp"
#include "gamelink/pmr.hpp"
#include "telemetry/car_state.hpp"
#include "telemetry/source.hpp"

namespace telemetry {

inline constexpr std::chrono::seconds kUdpGameRetryInterval{5};

// The F1 conversion. `game` is the edition's game (F1_24 or F1_25).
[[nodiscard]] CarState car_state_from_f1(const gamelink::F1State& state, Game game,
                                         double ms_since_last_update, support::Uint128 ms_since_epoch);
// What the PMR source takes from the reader's state for one sample: the values its conversion uses
// (copied for every datagram, where the whole state would be most of the work).
struct PmrSample {
  struct Wheel {
    float slip = 0;        // the wheel record's fourth of five f32
    float slip_angle = 0;  // its fifth
    float suspension = 0;  // the seventh of its eleven f32
  };
  std::uint8_t race_state = 0;
  std::int32_t current_lap = 0;
  float speed_kph = 0;
  float engine_speed = 0;
  std::int32_t gear = 0;
  bool abs = false;
  std::array<Wheel, 4> wheels{};  // the first four of the wheel list
  std::size_t wheel_count = 0;    // at most 4
};
[[nodiscard]] PmrSample pmr_sample(const gamelink::PmrState& state);

// The PMR conversion of a state whose race is on.
[[nodiscard]] CarState car_state_from_pmr(const PmrSample& sample, double ms_since_last_update,
                                          support::Uint128 ms_since_epoch);
[[nodiscard]] CarState car_state_from_pmr(const gamelink::PmrState& state, double ms_since_last_update,
                                          support::Uint128 ms_since_epoch);

// An F1 sample: the state and the edition it came from.
struct F1Sample {
  gamelink::F1State state;
  Game game = Game::F1_24;
};

class F1Game : public GamePolicyTypes<SourceKind::F1, gamelink::F1Client, F1Sample> {
 public:
  explicit F1Game(gamelink::UdpReaderOptions options = {}) : options_(std::move(options)) {}
  Connected connect(const gamelink::WaitBudget& budget) const;
  // A read error is logged ("get_telemetry error:...") and reported as no sample.
  Polled read(Client& client, const gamelink::WaitBudget& budget) const;
  // The connection attempt's read: the same, but an error (a fresh client's first time-out) is not
  // logged, the attempt dropping its result unexamined.
  Polled first_read(Client& client, const gamelink::WaitBudget& budget) const;
  CarState convert(const Sample& sample, const CarState* previous, double ms,
                   support::Uint128 epoch_ms) const;
  [[nodiscard]] Game session_game(const Client& client) const;

 private:
  Polled receive(Client& client, const gamelink::WaitBudget& budget, bool log_error) const;

  gamelink::UdpReaderOptions options_;
};

class PmrGame : public GamePolicyTypes<SourceKind::Pmr, gamelink::PmrClient, PmrSample> {
 public:
  explicit PmrGame(gamelink::UdpReaderOptions options = {}) : options_(std::move(options)) {}
  Connected connect(const gamelink::WaitBudget& budget) const;
  Polled read(Client& client, const gamelink::WaitBudget& budget) const;
  CarState convert(const Sample& sample, const CarState* previous, double ms,
                   support::Uint128 epoch_ms) const;
  // A state whose race is not on (race state 0) gives the empty car state and leaves the time of the
  // last update where it was.
  [[nodiscard]] bool updates_time(const Sample& sample) const;

 private:
  gamelink::UdpReaderOptions options_;
};

}  // namespace telemetry
