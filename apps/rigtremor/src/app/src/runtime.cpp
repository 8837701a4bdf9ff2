/*
 * Runs the application's start-up in the background and tears it down in order. start_startup_task
 * runs run_startup on its own thread, which repeats prepare() until a pass succeeds or is halted,
 * then calls complete() and starts the board connection service. prepare builds folders, default
 * files, the seat device and the telemetry provider, replay controller, effect manager and
 * recorder, and publishes them to the app state slots only when the whole pass succeeds. mutex_
 * guards stopped_, services_, board_audio_, board_service_, ports_path_ and host_. stop() runs
 * once and releases the background threads first, then the board service, the slots, board audio
 * and the services.
 */
#include "app/runtime.hpp"

#include <cstdlib>
#include <system_error>
#include <utility>

#include "app/effect_sets.hpp"
#include "app/playback_commands.hpp"
#include "app/states.hpp"
#include "app/tray.hpp"
#include "audio/host.hpp"
#include "board/configs.hpp"
#include "board/transport.hpp"
#include "devices/connection_service.hpp"
#include "devices/firmware_check.hpp"
#include "effects/settings.hpp"
#include "engine/board_audio.hpp"
#include "engine/device_choice.hpp"
#include "engine/effect_manager.hpp"
#include "gamelink/ports.hpp"
#include "platform/process.hpp"
#include "profiles/builtin_sets.hpp"
#include "profiles/config_files.hpp"
#include "profiles/profile.hpp"
#include "rigtremor_plugins/actions.hpp"
#include "shell/app.hpp"
#include "support/atomic_file.hpp"
#include "support/log.hpp"
#include "support/thread_name.hpp"
#include "telemetry/provider.hpp"
#include "telemetry/recorder.hpp"
#include "telemetry/replay.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOldCompetitiveName = "Competetive AC GT";  // spelled so by older versions
constexpr std::string_view kCompetitiveName = "Competitive AC GT";

// True only when the variable is set and equals value exactly; an unset variable never matches.
bool env_is(const char* name, std::string_view value) {
  const char* text = std::getenv(name);
  return text != nullptr && std::string_view(text) == value;
}

// symlink_status does not follow links, so a dangling symlink counts as existing; a status error
// reports false.
bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error)) && !error;
}

// What the effect thread needs of the application: the game slot, the stored settings, analytics.
class AppSessionHooks final : public effects::SessionHooks {
 public:
  // Holds app by reference, so the App must outlive these hooks; folders are kept by value.
  AppSessionHooks(shell::App& app, folders::AppFolders folders) : app_(app), folders_(std::move(folders)) {}

  // body runs while the game slot guard is held, for its whole duration.
  void with_game(const std::function<void(std::optional<telemetry::Game>&)>& body) override {
    auto game = app_.state().get<GameSlot>()->lock();
    body(*game);
  }
  // Reads the settings file again on each call, so later edits are seen.
  std::optional<effects::UserSettings> read_settings() override {
    return profiles::read_user_settings(folders_);
  }
  // Sends one single-property object, e.g. track("e", "gain", "0.5") sends {"gain": "0.5"} under
  // event "e".
  void track(std::string_view event, std::string_view property, std::string_view value) override {
    app_.analytics().track(event, nlohmann::json{{std::string(property), std::string(value)}});
  }

 private:
  shell::App& app_;
  folders::AppFolders folders_;
};

}  // namespace

// The services built by one successful prepare pass; Runtime is their only owner through
// services_, and stop() releases them in a fixed order.
struct Runtime::Services {
  std::shared_ptr<telemetry::TelemetryProvider> provider;
  std::optional<telemetry::ReplayController> replay;
  std::shared_ptr<effects::EffectManager> effect_manager;
  std::shared_ptr<telemetry::Recorder> recorder;
};

// Nothing starts here: threads and services begin only with the start_* calls. env_ points into
// timers_, which this Runtime owns.
Runtime::Runtime(shell::App& app, RuntimeOptions options)
    : app_(app),
      options_(std::move(options)),
      timers_(std::make_unique<effects::ThreadTimerService>(support::system_clock())),
      env_{&support::system_clock(), timers_.get()} {}

// stop() requests the stop and orders the teardown before the members, including the jthreads, are
// destroyed.
Runtime::~Runtime() {
  stop();
}

void Runtime::start_plugin_setup() {
  // A call while the thread is still joinable does nothing, so two calls start only one thread.
  if (plugin_thread_.joinable()) {
    return;
  }
  plugin_thread_ = std::jthread([this] {
    support::set_current_thread_name("rt-plugins");
    run_plugin_setup();
  });
}

void Runtime::start_startup_task() {
  if (startup_thread_.joinable()) {
    return;
  }
  // The jthread's stop token reaches run_startup, so stop()'s request_stop ends its retry pauses
  // and the firmware check early.
  startup_thread_ = std::jthread([this](std::stop_token stop) {
    support::set_current_thread_name("rt-startup");
    run_startup(std::move(stop));
  });
}

void Runtime::start_car_state_stream() {
  // Starts the stream only when none is held; stop() resets car_state_.
  if (!car_state_) {
    car_state_ = app::start_car_state_stream(app_);
  }
}

void Runtime::hold_board_audio(std::shared_ptr<board::AudioManager> output) {
  std::lock_guard lock(mutex_);
  // Once stop() has run, a new output is not kept, so nothing added late outlives the teardown.
  if (!stopped_) {
    board_audio_.push_back(std::move(output));
  }
}

// Created lazily once, under mutex_: options_.audio_host overrides the default, and every later
// pass gets the same host.
std::shared_ptr<audio::Host> Runtime::audio_host() {
  std::lock_guard lock(mutex_);
  if (!host_) {
    host_ = options_.audio_host ? options_.audio_host() : std::shared_ptr<audio::Host>(audio::default_host());
  }
  return host_;
}

board::HidTransport& Runtime::transport() const {
  return options_.transport != nullptr ? *options_.transport : board::default_transport();
}

// Empty until a prepare pass has resolved the app folder.
std::optional<fs::path> Runtime::ports_path() const {
  std::lock_guard lock(mutex_);
  return ports_path_;
}

// True from the end of a successful prepare until stop() takes the services.
bool Runtime::set_up() const {
  std::lock_guard lock(mutex_);
  return services_ != nullptr;
}

void Runtime::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) {
      return;
    }
    // Raising stopped_ first makes later calls return at once and makes hold_board_audio and
    // run_startup drop what they would store.
    stopped_ = true;
  }
  // Background work first: nothing may build or use a service while they go.
  car_state_.reset();
  // Requesting the stop before joining lets run_startup leave its sleep or stop-aware steps
  // instead of finishing a whole pass.
  startup_thread_.request_stop();
  if (startup_thread_.joinable()) {
    startup_thread_.join();
  }
  if (plugin_thread_.joinable()) {
    plugin_thread_.join();
  }
  // The owned state is moved out under mutex_ and released after unlocking, so destructors that
  // join threads never run with mutex_ held.
  std::unique_ptr<Services> services;
  std::vector<std::shared_ptr<board::AudioManager>> board_audio;
  std::unique_ptr<devices::BoardConnectionService> board_service;
  {
    std::lock_guard lock(mutex_);
    services = std::move(services_);
    board_audio = std::move(board_audio_);
    board_service = std::move(board_service_);
  }
  board_service.reset();  // its thread, and a backend request in flight
  auto& state = app_.state();
  // RecorderSlot is registered only by a successful prepare, not by register_start_slots, so it
  // may be absent.
  if (auto slot = state.try_get<RecorderSlot>()) {
    slot->lock().reset();
  }
  // The slots are emptied before the services go, so UI-facing handles stop pointing at objects
  // about to be stopped.
  state.get<EffectManagerSlot>()->lock().reset();
  state.get<TelemetryProviderSlot>()->lock().reset();
  state.get<ReplayControllerSlot>()->lock().reset();
  board_audio.clear();
  if (services) {
    // Clears the end callback, which captures app_, before the replay is released.
    if (services->replay) {
      services->replay->on_ended({});
    }
    // The recorder goes before the provider because it holds a raw pointer to the provider.
    services->recorder.reset();        // completes a running recording's file
    services->effect_manager.reset();  // its stream, then its effect thread
    services->replay.reset();
    services->provider.reset();  // its loops and polling threads; the broadcast closes
  }
}

void Runtime::run_plugin_setup() {
  auto places = options_.search_places ? options_.search_places() : rigtremor_plugins::system_search_places();
  // The debug logger is attached only for the system search places; places from options keep their
  // own diagnostics.
  if (!options_.search_places) {
    places.diagnostics = [log = support::logger("app_lib")](std::string_view line) {
      log->debug("{}", line);
    };
  }
  const auto plugin = rigtremor_plugins::lmu_plugin(
      options_.plugin_image ? options_.plugin_image : rigtremor_plugins::lmu_plugin_image());
  // A failure is only reported to analytics; the setup is not retried.
  if (auto failed = rigtremor_plugins::run_plugin_setup(plugin, places)) {
    app_.analytics().track("PluginError", nlohmann::json{{"msg", failed->display()}});
  }
}

void Runtime::run_startup(std::stop_token stop) {
  const auto log = support::logger("app_lib");
  std::string last_failure;
  while (true) {
    auto pass = prepare(stop);
    if (pass) {
      break;
    }
    if (pass.error().halt || stop.stop_requested()) {
      return;
    }
    // The same failure text is logged once: three passes failing with "no seat" log one error, and
    // a different text logs again.
    if (pass.error().text != last_failure) {
      log->error("Setup failed: {}", pass.error().text);
    }
    last_failure = std::move(pass.error().text);
    // A false return means a stop was requested during the pause.
    if (!app_.clock().sleep_for(options_.retry_pause, stop)) {
      return;
    }
  }
  complete(stop);
  if (stop.stop_requested()) {
    return;
  }
  // An override from options replaces the board connection service; it runs on this thread and
  // Runtime keeps nothing of it.
  if (options_.connection_service) {
    options_.connection_service(app_, stop);
    return;
  }
  // Started without mutex_ held; if stop() ran meanwhile, the service is not stored and is
  // destroyed when this function returns.
  auto service = devices::start_board_connection_service(app_, options_.transport);
  std::lock_guard lock(mutex_);
  if (!stopped_) {
    board_service_ = std::move(service);
  }
}

FirmwareCheckOutcome Runtime::check_firmware(std::stop_token stop) {
  // An override from options replaces the whole check, including the reuse below.
  if (options_.firmware_check) {
    return options_.firmware_check(app_, std::move(stop));
  }
  // The check is built once and reused by later passes; the resource folder defaults to the
  // executable's folder and stays empty if that is unknown.
  if (!firmware_) {
    auto folder = options_.resource_folder;
    if (folder.empty()) {
      if (auto own = platform::current_executable()) {
        folder = own->parent_path();
      }
    }
    firmware_ = std::make_unique<devices::FirmwareCheck>(
        devices::make_firmware_check(app_, devices::folder_resolver(folder), options_.transport));
  }
  // updater_started is true only for the UpdaterStarted outcome.
  return FirmwareCheckOutcome{firmware_->run(stop) == devices::FirmwareCheckOutcome::UpdaterStarted};
}

// A failure carries a text and a halt flag: halt tells run_startup to give up, otherwise it pauses
// and retries. Returns success at once when setup is already done.
support::Result<void, Runtime::PassError> Runtime::prepare(std::stop_token stop) {
  const auto log = support::logger("app_lib");
  const auto paths_log = support::logger("app_lib::paths");
  const auto app_state = app_.state().get<AppStateSlot>();
  {
    auto state = app_state->lock();
    log->info("Send app_state");
    if (state->setup) {
      return {};
    }
  }
  log->info("Setting up the application");
  // In a debug run the telemetry folder is also created, before the config folder.
  const bool debug_run = env_is(kDebugRunEnv, "true");

  // Folders: the telemetry folder first in a debug run, then the config folder.
  auto config = folders::config_dir(options_.folders);
  if (!config) {
    return support::fail(PassError{config.error().message});
  }
  std::vector<fs::path> needed;
  if (debug_run) {
    auto telemetry = folders::telemetry_dir(options_.folders);
    if (!telemetry) {
      return support::fail(PassError{telemetry.error().message});
    }
    needed.push_back(*telemetry);
  }
  needed.push_back(*config);
  // Creates only missing folders; any creation error fails the pass, which is then retried.
  for (const auto& folder : needed) {
    if (path_exists(folder)) {
      continue;
    }
    paths_log->info("Creating dir: {}", folders::path_text(folder));
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
      paths_log->error("Failed to create dir: {}, {}", folders::path_text(folder), error.message());
      return support::fail(
          PassError{"Failed to create dir: " + folders::path_text(folder) + ", " + error.message()});
    }
  }

  // A default settings.json; an existing one is never touched.
  if (auto settings = folders::settings_path(options_.folders); settings && !path_exists(*settings)) {
    // Written only when the settings path resolves and no file is there; a write error is logged
    // and does not fail the pass.
    std::string text;
    effects::serialize_user_settings_pretty(text, effects::default_user_settings());
    if (auto written = support::write_file_atomically(*settings, text); !written) {
      log->error("Failed to write the default settings: {}", written.error().message);
    }
  }

  // The UDP readers' endpoint file lives beside the config folder; the first path given stays.
  {
    auto folder = folders::app_dir(options_.folders);
    if (!folder) {
      return support::fail(PassError{folder.error().message});
    }
    std::lock_guard lock(mutex_);
    // Only the first pass sets the path; later passes keep it.
    if (!ports_path_) {
      ports_path_ = *folder / "ports.toml";
    }
  }
  // ports_path() takes mutex_ itself, so it is read after the guard above has been released.
  gamelink::init_ports_config(*ports_path());  // loads it once per process

  log->info("Setting Seat");
  // Once it has opened the board the check answers at once: retries do not ask the backend again.
  if (check_firmware(stop).updater_started) {
    // Halt: no retry while the updater runs.
    return support::fail(PassError{"the firmware updater runs", true});
  }
  if (stop.stop_requested()) {  // the check's backend request was cancelled: build nothing more
    return support::fail(PassError{"stopping", true});
  }

  // The same host on every pass, from audio_host().
  const auto host = audio_host();
  auto device = effects::choose_seat_device(*host);
  if (!device) {
    return support::fail(PassError{device.error().display()});
  }
  // This rate sizes the built-in profiles and becomes the SampleRate slot's value.
  const std::uint32_t rate = device->config.sample_rate;
  const bool reset = env_is(kEffectResetEnv, "1");
  if (reset) {
    log->warn("Reseting default profiles due to: TARVIK_DEBUG_EFFECT_RESET");
  }
  // All built-ins are built in memory first; one that fails to build is logged and skipped, and
  // the rest still go out.
  std::vector<std::pair<std::string, std::string>> builtin;
  for (const auto& entry : profiles::kBuiltInProfiles) {
    if (auto profile = profiles::build_internal_profile(entry.name, entry.type, rate)) {
      builtin.push_back(profiles::profile_to_pretty_json(std::move(*profile)));
    } else {
      log->error("Failed to build the built-in profile {}: {}", entry.name, profile.error().display());
    }
  }
  // Does nothing once no file carries the old name.
  rename_old_builtin_profile(*config);
  {
    // The folder lock is held across every built-in write. Existing files are kept unless the
    // reset variable is "1", which rewrites them all.
    auto folder_lock = profiles::lock_config_folder();
    for (const auto& [name, text] : builtin) {
      const auto path = *config / folders::utf8_path(name + ".json");
      if (!reset && path_exists(path)) {
        continue;
      }
      if (auto written = support::write_file_atomically(path, text); !written) {
        log->warn("Failed to write the built-in profile {}: {}", name, written.error().message);
      }
    }
  }

  board::apply_board_config(options_.transport ? *options_.transport : board::default_transport(),
                            app_.clock());

  {
    auto seat = app_.state().get<SeatSlot>()->lock();
    // resume_playback later reads this seat to restart the stream.
    seat.store(std::make_shared<effects::Seat>(device->seat));
  }
  const SampleRate sample_rate{rate};
  log->info("SampleRate: {}", debug_text(sample_rate));
  *app_.state().get<SampleRateSlot>()->lock() = sample_rate;
  log->info("Found seat: {}. Seat configuration: [Channels: {}]",
            effects::layout_display_text(device->seat.layout), effects::channel_count(device->seat.layout));

  // The services of this pass; dropped (stopped and joined) unless the whole pass succeeds.
  auto services = std::make_unique<Services>();
  {
    auto sources = telemetry::make_sources(options_.sources);
    services->replay = telemetry::replay_controller(sources);
    if (services->replay) {
      // The telemetry page shows which replay plays; one that ran to its end plays no more.
      services->replay->on_ended([&app = app_] { (void)app.events().emit(kReplayEndedEvent, nullptr); });
    }
    // sources is moved into the provider only after the replay controller has been built from it.
    services->provider = std::make_shared<telemetry::TelemetryProvider>(std::move(sources), app_.clock());
  }
  effects::EffectManagerSetup setup{device->device,
                                    device->config,
                                    device->seat,
                                    services->provider->subscribe(),
                                    std::make_shared<AppSessionHooks>(app_, options_.folders),
                                    env_,
                                    &app_.clock(),
                                    {},
                                    host};
  services->effect_manager = std::make_shared<effects::EffectManager>(std::move(setup));
  log->info("Effect manager");
  // A failed stream start is only logged; the pass still goes on.
  if (auto started = services->effect_manager->start_stream(device->seat); !started) {
    log->error("Failed to start effects: {}", effects::PlaybackError::debug_text());
  } else {
    log->info("Started effects");
  }

  log->info("Setting up recorder");
  auto telemetry_folder = folders::telemetry_dir(options_.folders);
  if (!telemetry_folder) {
    log->error("Failed to get document dir: {}", telemetry_folder.error().message);
    // Failing here drops the effect manager started above; the next pass builds a new one.
    return support::fail(PassError{telemetry_folder.error().message});
  }
  if (!path_exists(*telemetry_folder)) {
    std::error_code error;
    fs::create_directories(*telemetry_folder, error);
    if (error) {
      // A creation error is only logged; the recorder is still built with this folder.
      paths_log->error("Failed to create dir: {}, {}", folders::path_text(*telemetry_folder),
                       error.message());
    }
  }
  {
    // The recorder is stopped before the provider (stop()), so it may reach it directly.
    auto* provider = services->provider.get();
    // The recorder subscribes through this callback, not at construction.
    services->recorder = std::make_shared<telemetry::Recorder>([provider] { return provider->subscribe(); },
                                                               *telemetry_folder, app_.clock());
  }
  // Checked before publishing, so a stopping runtime never exposes this pass's services.
  if (stop.stop_requested()) {
    return support::fail(PassError{"stopping", true});
  }

  // Publish: the slots and the later registrations point at this pass's services.
  auto& state = app_.state();
  // When manage does not register a new slot, the existing slot gets the recorder.
  if (!state.manage(std::make_shared<RecorderSlot>(services->recorder))) {
    state.get<RecorderSlot>()->lock().store(services->recorder);
  }
  state.get<EffectManagerSlot>()->lock().store(services->effect_manager);
  state.get<ReplayControllerSlot>()->lock().store(
      std::make_shared<telemetry::ReplayController>(*services->replay));
  (void)state.manage(std::make_shared<telemetry::ReplayController>(*services->replay));
  state.get<TelemetryProviderSlot>()->lock().store(services->provider);
  // The plain provider handle does not own it: stop() ends the provider after the commands.
  (void)state.manage(
      std::shared_ptr<telemetry::TelemetryProvider>(std::shared_ptr<void>(), services->provider.get()));
  {
    std::lock_guard lock(mutex_);
    services_ = std::move(services);
  }
  {
    // The setup flag is raised last, so a pass counts as done only after every slot and services_
    // are set.
    auto state_guard = app_state->lock();
    state_guard->setup = true;
    log->info("Setup complete");
  }
  return {};
}

// Moves the profile saved under the old name to the new one. The old file is deleted only when
// create_profile succeeded, or when the file under the new name already holds an equal profile;
// e.g. if create fails and no new file exists, both names stay absent and the old file is kept.
void Runtime::rename_old_builtin_profile(const fs::path& config) {
  const auto log = support::logger("app_lib");
  const auto old_path = config / folders::utf8_path(std::string(kOldCompetitiveName) + ".json");
  if (!path_exists(old_path)) {
    return;
  }
  // Every failure goes both to analytics and to the error log.
  const auto report = [&](const std::string& info) {
    app_.analytics().track("rename_competitive", nlohmann::json{{"info", info}});
    log->error("{}", info);
  };
  auto text = profiles::read_text_file(old_path);
  if (!text) {
    report("Failed to parse JSON from file: " + text.error().display());
    return;
  }
  auto profile = profiles::deserialize_profile_v2(*text);
  if (!profile) {
    report("Failed to parse JSON from file: " + profile.error().text());
    return;
  }
  // Only the name changes; the rest of the profile is kept as read.
  profile->profile_name = std::string(kCompetitiveName);
  bool saved = true;
  if (auto created = profiles::create_profile(options_.folders, *profile); !created) {
    report("Failed to save rename profile: " + created.error().display());
    // The old file goes only when its content is kept under the new name.
    const auto new_path = config / folders::utf8_path(std::string(kCompetitiveName) + ".json");
    saved = false;
    if (auto stored = profiles::read_text_file(new_path)) {
      auto stored_profile = profiles::deserialize_profile_v2(*stored);
      saved = stored_profile && *stored_profile == *profile;
    }
  }
  if (!saved) {
    return;
  }
  if (auto deleted = profiles::delete_profile_file(options_.folders, kOldCompetitiveName); !deleted) {
    report("Failed to delete old profile: " + deleted.error().display());
  }
}

// Emits the app state, applies the stored effect set when setup is done, then builds the tray if
// the settings enable it. The outcome text is only logged.
void Runtime::complete(std::stop_token stop) {
  const auto log = support::logger("app_lib");
  const auto app_state = app_.state().get<AppStateSlot>();
  const auto state_text = serialize_app_state(*app_state->lock());
  (void)app_.events().emit_json("app_state", state_text);
  // Reads the flag under a new lock, after the state text was made.
  const bool setup = app_state->lock()->setup;
  std::string outcome = "Ok(())";
  if (!setup) {
    outcome = "Err(\"App not ready\")";
  } else {
    const auto settings = profiles::read_user_settings(options_.folders);
    (void)apply_effect_set(app_, settings.effect_set_name, settings.gain.seat, settings.gain.backrest,
                           options_.folders, env_);
  }
  log->info("Profile set: {}", outcome);
  if (stop.stop_requested()) {
    return;
  }
  // Reads the settings again, so a change made since the effect set was applied counts.
  if (profiles::read_user_settings(options_.folders).tray_app_enabled) {
    const bool has_icon = static_cast<bool>(*app_.state().get<TrayState>()->icon.lock());
    // Skipped when an icon exists, so calling complete again does not add a second tray.
    if (!has_icon) {
      if (auto built = build_tray(app_); !built) {
        log->error("Failed to set up tray: {}", built.error());
      }
    }
  }
}

}  // namespace app
