#pragma once
// The application's composition root: builds, holds and stops the long-lived services and the
// background work of the setup hook.
//
// Services and their order (built top to bottom, stopped bottom to top by stop()):
//   1. the telemetry provider with its replay source and ReplayController (their threads);
//   2. the effect manager (effect thread, output stream) on a subscription of the provider;
//   3. the recorder on subscriptions of the provider;
//   4. board audio outputs (play_on) registered with hold_board_audio();
//   5. the board connection service (devices/), started by the start-up task once it is set up.
// Background work: the game plug-in setup (one worker thread), the start-up task (one thread that
// prepares the services, retrying every 0.5 s, then starts the connection service), the car-state
// stream. The firmware check runs in every pass until it has once opened the board (then never
// again in this process); when it starts the updater the start-up task ends. stop() ends them first, then the
// services above; the managed slots are emptied before the services go, so nothing reaches a stopped service
// through a slot. A start-up pass builds its services locally and publishes them only when the whole pass
// succeeded: a failed pass drops (stops and joins) what it built, and no service is ever built twice.
//
// A broadcast closes only when the provider goes (stop()): the recorder and effect thread are
// stopped before it, and the car-state stream before them.
//
// Threads: construct, start_* and stop() on one thread (the main thread); the services are reached
// through the managed slots (app/states.hpp) by commands and tasks on any thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/car_state_stream.hpp"
#include "effects/timer_service.hpp"
#include "folders/folders.hpp"
#include "rigtremor_plugins/game_finder.hpp"
#include "support/result.hpp"
#include "telemetry/sources.hpp"

namespace audio {
class Host;
}
namespace board {
class HidTransport;
class AudioManager;
}  // namespace board
namespace shell {
class App;
}
namespace telemetry {
class TelemetryProvider;
class Recorder;
}  // namespace telemetry
namespace effects {
class EffectManager;
}
namespace devices {
class BoardConnectionService;
class FirmwareCheck;
}  // namespace devices

namespace app {

// The environment variable whose value "true" marks a debug run (the telemetry folder is made at start).
inline constexpr const char* kDebugRunEnv = "RIGTREMOR_DEBUG";
// The value "1" rewrites the built-in profile files at start.
inline constexpr const char* kEffectResetEnv = "TARVIK_DEBUG_EFFECT_RESET";

struct FirmwareCheckOutcome {
  bool updater_started = false;  // the updater runs and the application was asked to exit
};

struct RuntimeOptions {
  // The audio host the seat's device is chosen on; null: audio::default_host().
  std::function<std::shared_ptr<audio::Host>()> audio_host;
  // The board's HID transport; null: board::default_transport().
  board::HidTransport* transport = nullptr;
  telemetry::SourceOptions sources;
  folders::AppFolders folders;
  std::chrono::nanoseconds retry_pause = std::chrono::milliseconds{500};
  // Where the game finder looks; null: the system's places, its diagnostics in the log.
  std::function<rigtremor_plugins::SearchPlaces()> search_places;
  // The game plug-in's image; null: the one this build carries (none yet).
  std::shared_ptr<const std::vector<std::uint8_t>> plugin_image;
  // Where the firmware images and the updater program are; empty: the program's own folder.
  std::filesystem::path resource_folder;
  // Replaces the firmware check (devices::FirmwareCheck), called in every pass (tests).
  std::function<FirmwareCheckOutcome(shell::App&, std::stop_token)> firmware_check;
  // Replaces the board connection service: run on the start-up thread after the completion steps,
  // returning when `stop` is requested (tests).
  std::function<void(shell::App&, std::stop_token)> connection_service;
};

class Runtime {
 public:
  Runtime(shell::App& app, RuntimeOptions options = {});
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // stop().
  ~Runtime();

  // The setup hook's work, each started once (later calls do nothing). The plug-in setup reports an
  // install failure to usage analytics ("PluginError").
  void start_plugin_setup();
  void start_startup_task();
  void start_car_state_stream();

  // Ends the background work, empties the slots and stops the services in the order above. Returns
  // when every thread has been joined. Idempotent.
  void stop();

  // Keeps a board audio output until stop() (or until it is released by the caller's reset()).
  void hold_board_audio(std::shared_ptr<board::AudioManager> output);

  // The audio host of the seat's device (made on first use), also for the board's audio output and
  // the actuator test.
  [[nodiscard]] std::shared_ptr<audio::Host> audio_host();
  // The board's HID transport.
  [[nodiscard]] board::HidTransport& transport() const;

  // What the services were built with.
  [[nodiscard]] const effects::EffectEnv& effect_env() const { return env_; }
  [[nodiscard]] const folders::AppFolders& folders() const { return options_.folders; }
  // The UDP endpoint file's path, once the start-up task has worked it out.
  [[nodiscard]] std::optional<std::filesystem::path> ports_path() const;
  // The start-up task has finished its preparation (also visible as AppState.setup).
  [[nodiscard]] bool set_up() const;

 private:
  struct PassError {
    std::string text;
    bool halt = false;  // the task ends (the updater runs, or stop was requested)
  };
  struct Services;

  void run_plugin_setup();
  void run_startup(std::stop_token stop);
  support::Result<void, PassError> prepare(std::stop_token stop);
  void complete(std::stop_token stop);
  FirmwareCheckOutcome check_firmware(std::stop_token stop);
  void rename_old_builtin_profile(const std::filesystem::path& config);

  shell::App& app_;
  RuntimeOptions options_;
  // The effects' timers live and stop with the runtime, after every effect built on them is gone.
  std::unique_ptr<effects::ThreadTimerService> timers_;
  effects::EffectEnv env_;
  mutable std::mutex mutex_;           // guards services_, ports_path_, board_audio_, stopped_, host_
  std::shared_ptr<audio::Host> host_;  // made on first use (audio_host())
  std::unique_ptr<Services> services_;
  std::optional<std::filesystem::path> ports_path_;
  std::vector<std::shared_ptr<board::AudioManager>> board_audio_;
  bool stopped_ = false;
  std::unique_ptr<devices::BoardConnectionService> board_service_;  // guarded by mutex_
  std::unique_ptr<devices::FirmwareCheck> firmware_;                // start-up thread only

  std::unique_ptr<CarStateStream> car_state_;
  std::jthread plugin_thread_;
  std::jthread startup_thread_;
};

}  // namespace app
