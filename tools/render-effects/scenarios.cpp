/*
 * Builds the event lists that render-effects plays, either from a named scripted scenario or from
 * a recording. For a scenario, a fill function chosen by name sets a fresh CarState every 8 ms of
 * scenario time from the elapsed seconds and the progress through the run. For a recording, the
 * parsed car states are placed on a timeline by adding up each line's reported interval. Both
 * lists end with a SessionStop at the final time. One Noise per make_scenario call feeds drive and
 * rough-road, so equal arguments give equal events.
 */
#include "scenarios.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include "support/utf8.hpp"
#include "telemetry/replay_reader.hpp"
#include "telemetry/session.hpp"

namespace render_effects {
namespace {

using telemetry::CarState;

// Spacing of scripted states; 12 s gives 1500 states (0 to 11992 ms) before the stop.
constexpr std::chrono::milliseconds kCarStateInterval{8};

// Each name here needs a matching branch in make_scenario, which returns nullopt for any other
// name.
constexpr std::array<std::string_view, 6> kNames = {"drive",     "rpm-sweep",  "gear-shifts",
                                                    "abs-stops", "wheel-slip", "rough-road"};

// A small deterministic noise source, so a scenario renders the same every time.
class Noise {
 public:
  float next() {
    // 64-bit linear congruential step; unsigned arithmetic wraps modulo 2^64, which the recurrence
    // relies on.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // Bits 40 to 63 give an integer in [0, 2^24), scaled to [0, 1) and then mapped to [-1, 1).
    return static_cast<float>(state_ >> 40) / static_cast<float>(1 << 24) * 2.0f - 1.0f;
  }

 private:
  std::uint64_t state_ = 0x2545F4914F6CDD1DULL;
};

struct Moment {
  double t;         // seconds since the start
  double progress;  // 0..1 over the scenario
};

void rpm_sweep(CarState& s, const Moment& m) {
  // Progress never reaches 1 because the loop stops before the duration, so the rpm rises from
  // 1000 toward but below 8000.
  s.rpm = static_cast<int>(1000.0 + 7000.0 * m.progress);
  s.max_rpm = 8000;
  s.gear = 3;
  s.speed_kph = static_cast<float>(60.0 + 100.0 * m.progress);
}

void gear_shifts(CarState& s, const Moment& m) {
  // Up through six gears and back down, half a second per gear.
  constexpr std::array<int, 12> kGears = {1, 2, 3, 4, 5, 6, 5, 4, 3, 2, 1, 0};
  // For example, t = 2.7 gives index 5, which is gear 6, and t = 6.2 gives 12 % 12 = 0, which is
  // gear 1. The cycle repeats every 6 s and includes gear 0.
  s.gear = kGears[static_cast<std::size_t>(m.t / 0.5) % kGears.size()];
  s.rpm = 4000;
  s.speed_kph = 80.0f;
}

void abs_stops(CarState& s, const Moment& m) {
  // One second of ABS in every three.
  s.abs = std::fmod(m.t, 3.0) >= 1.0 && std::fmod(m.t, 3.0) < 2.0;
  s.speed_kph = 120.0f;
}

void wheel_slip(CarState& s, const Moment& m) {
  s.game = telemetry::Game::AssettoCorsaCompetizione;
  s.speed_kph = static_cast<float>(40.0 + 160.0 * m.progress);
  const auto rear = static_cast<float>(12.0 * m.progress);
  // Rear slip ramps from 0 to 12 over the run, while front slip swings between 0 and 12 with a 2 s
  // period.
  const auto front = static_cast<float>(6.0 * (1.0 + std::sin(2.0 * 3.14159265 * m.t / 2.0)));
  s.wheels.front_left.slip = front;
  s.wheels.front_right.slip = front * 0.5f;
  s.wheels.rear_left.slip = rear;
  s.wheels.rear_right.slip = rear * 0.8f;
}

void rough_road(CarState& s, const Moment& m, Noise& noise) {
  // Suspension travel noise whose spread grows from nothing to well past full level.
  const auto spread = static_cast<float>(0.03 * m.progress);
  s.speed_kph = 100.0f;
  s.wheels.front_left.suspension_travel = 0.05f + spread * noise.next();
  s.wheels.front_right.suspension_travel = 0.05f + spread * noise.next();
  s.wheels.rear_left.suspension_travel = 0.05f + 0.5f * spread * noise.next();
  s.wheels.rear_right.suspension_travel = 0.05f + 0.5f * spread * noise.next();
}

void drive(CarState& s, const Moment& m, Noise& noise) {
  // Fixed progress 0.3 keeps the noise spread at 0.009 for the whole run. The speed it sets is
  // overwritten below.
  rough_road(s, Moment{m.t, 0.3}, noise);
  // Accelerate through the gears (2 s each) with the revs rising in each, brake hard at the end.
  const int gear = std::min(6, 1 + static_cast<int>(m.t / 2.0));
  const double in_gear = std::fmod(m.t, 2.0) / 2.0;
  s.gear = gear;
  s.rpm = static_cast<int>(3000.0 + 4500.0 * in_gear);
  s.max_rpm = 8000;
  s.speed_kph = static_cast<float>(30.0 * gear + 25.0 * in_gear);
  s.abs = m.progress > 0.85;
  // Slip appears only in the last 20% of each 2 s window, ramping from 0 to 8; in_gear 0.9 gives
  // 4.
  const auto slip = static_cast<float>(in_gear > 0.8 ? 8.0 * (in_gear - 0.8) / 0.2 : 0.0);
  s.wheels.rear_left.slip = slip;
  s.wheels.rear_right.slip = slip;
  s.game = telemetry::Game::AssettoCorsaCompetizione;
}

}  // namespace

std::span<const std::string_view> scenario_names() {
  return kNames;
}

std::optional<std::vector<effects::ScenarioEvent>> make_scenario(std::string_view name,
                                                                 std::chrono::milliseconds duration) {
  Noise noise;
  std::function<void(CarState&, const Moment&)> fill;
  if (name == "drive") {
    fill = [&](CarState& s, const Moment& m) { drive(s, m, noise); };
  } else if (name == "rpm-sweep") {
    fill = rpm_sweep;
  } else if (name == "gear-shifts") {
    fill = gear_shifts;
  } else if (name == "abs-stops") {
    fill = abs_stops;
  } else if (name == "wheel-slip") {
    fill = wheel_slip;
  } else if (name == "rough-road") {
    fill = [&](CarState& s, const Moment& m) { rough_road(s, m, noise); };
  } else {
    return std::nullopt;
  }
  std::vector<effects::ScenarioEvent> events;
  // A duration under 8 ms still yields one state at time 0.
  for (auto at = std::chrono::milliseconds{0}; at < duration; at += kCarStateInterval) {
    // A fresh state each step means any field a fill leaves alone stays at its default.
    CarState state{};
    const double t = std::chrono::duration<double>(at).count();
    fill(state, Moment{t, t / std::chrono::duration<double>(duration).count()});
    events.push_back({at, state});
  }
  events.push_back({duration, effects::SessionStop{}});
  return events;
}

support::Result<std::vector<effects::ScenarioEvent>, std::string> recording_events(
    const std::filesystem::path& path) {
  const auto fail = [&](const std::string& cause) {
    return support::fail("read recording (" + support::lossy_path_text(path) + "): " + cause);
  };
  auto file = telemetry::ReplayFile::open(path);
  if (!file) {
    return fail(file.error().text());
  }
  auto reader = telemetry::ReplayLineReader::create(std::move(*file));
  if (!reader) {
    return fail(reader.error().message);
  }
  // A missing header, including an empty file, fails before any car state is read.
  const auto next = [&]() { return reader->next_line(); };

  auto header = next();
  if (!header || !*header) {
    return fail(header ? "no header line" : header.error().message);
  }
  if (auto session = telemetry::session_info_from_json(**header); !session) {
    return fail("header: " + session.error().text());
  }

  constexpr auto kProviderInterval = std::chrono::milliseconds{8};
  // Longer waits would end a live replay; they are cut so a broken interval cannot stall the render.
  constexpr auto kLongestWait = std::chrono::seconds{10};
  std::vector<effects::ScenarioEvent> events;
  std::chrono::nanoseconds at{0};
  std::optional<std::chrono::nanoseconds> last_sent;
  bool first = true;
  support::json::Document scratch;
  for (;;) {
    auto line = next();
    if (!line) {
      return fail(line.error().message);
    }
    if (!*line) {
      break;
    }
    auto state = telemetry::car_state_from_json(scratch, **line);
    if (!state) {
      return fail("line " + std::to_string(reader->line_number()) + ": " + state.error().text());
    }
    // The first car state is parsed, so a bad line still fails, but it adds no time and is not
    // emitted.
    if (first) {
      first = false;
      continue;
    }
    // Milliseconds become whole microseconds by truncation; 16.6667 ms gives 16666 µs.
    const double micros = std::trunc(state->ms_since_last_update * 1000.0);
    // NaN or non-positive intervals add nothing, and anything of 10 s or more is clamped to 10 s.
    const auto wait = std::isnan(micros) || micros <= 0.0 ? std::chrono::nanoseconds{0}
                      : micros >= 1e7                     ? std::chrono::nanoseconds{kLongestWait}
                                      : std::chrono::microseconds(static_cast<std::int64_t>(micros));
    at += wait;
    if (!last_sent || at - *last_sent >= kProviderInterval) {
      events.push_back({at, *state});
      last_sent = at;
    }
  }
  // The stop lands at the accumulated time even when the last state was dropped, or at 0 when no
  // states followed the first.
  events.push_back({at, effects::SessionStop{}});
  return events;
}

}  // namespace render_effects
