#pragma once
// The application's managed state: the slots registered at start (in this order), the three state
// types of the shell (AppState, IsPaused, TrayState) and the later registrations of the start-up
// task. Services are declared here only; their owners include their own headers where they fill or
// use a slot. Code that holds several slots takes them in the order AppState, effect manager,
// seat, sample rate, game.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell/backend.hpp"
#include "shell/locked.hpp"
#include "shell/state_registry.hpp"
#include "telemetry/game.hpp"

namespace telemetry {
class TelemetryProvider;
class ReplayController;
class Recorder;
}  // namespace telemetry

namespace effects {
class EffectManager;
struct Seat;
}  // namespace effects

namespace app {

// Whether start-up has finished: false at start, set once by the start-up task.
struct AppState {
  bool setup = false;
};
// {"setup":false}
std::string serialize_app_state(const AppState& state);

// Set while the effects are paused; read and written without a lock.
struct IsPaused {
  std::atomic<bool> value{false};
};

// The output device's sample rate in Hz.
struct SampleRate {
  std::uint32_t hz = 0;
};
// "SampleRate(48000)"
std::string debug_text(const SampleRate& rate);

// The tray icon and its `pause_play` item while the application has a tray icon; each behind its own
// lock, never both locked at once.
struct TrayState {
  shell::Locked<std::shared_ptr<shell::TrayIcon>> icon;
  shell::Locked<std::shared_ptr<shell::TrayMenuItem>> pause_play;
};

// Registered at start, in this order (empty except AppState, TrayState and IsPaused).
using AppStateSlot = shell::Locked<AppState>;
using ReplayControllerSlot = shell::Slot<telemetry::ReplayController>;
using TelemetryProviderSlot = shell::Slot<telemetry::TelemetryProvider>;
using SampleRateSlot = shell::Locked<std::optional<SampleRate>>;
using EffectManagerSlot = shell::Slot<effects::EffectManager>;
using SeatSlot = shell::Slot<effects::Seat>;
using GameSlot = shell::Locked<std::optional<telemetry::Game>>;

// Registered by the start-up task once its preparation succeeded (each at most once):
//   RecorderSlot                    the recorder behind a lock (state argument `recorder`)
//   telemetry::ReplayController     a second handle to the replay controller (state argument `replay`)
//   telemetry::TelemetryProvider    a second handle to the provider
using RecorderSlot = shell::Slot<telemetry::Recorder>;

// Registers the start slots; registering one twice ends the process (a programming error).
void register_start_slots(shell::StateRegistry& registry);

}  // namespace app
