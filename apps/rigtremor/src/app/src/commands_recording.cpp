// Telemetry recording and replay: start_telemetry_recording, stop_telemetry_recording,
// start_telemetry_replay, stop_telemetry_replay, effect_profile_test, get_game_id.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/states.hpp"
#include "playback_bodies.hpp"
#include "shell/app.hpp"
#include "support/log.hpp"
#include "telemetry/provider.hpp"
#include "telemetry/recorder.hpp"
#include "telemetry/replay.hpp"
#include "telemetry/replay_embedded.hpp"

namespace app {
namespace {

using nlohmann::json;
using shell::Args;
using shell::CommandContext;
using shell::CommandResult;

// A chosen recording is outside input: the reader bounds every line, and this bounds the whole file
// (some hours of telemetry; a larger file is not one of ours).
constexpr std::uintmax_t kMaxReplayFileBytes = std::uintmax_t{1} << 30;

// Wraps a message as a JSON string error reply.
CommandResult fail_text(std::string text) {
  return support::fail(json(std::move(text)));
}

std::shared_ptr<spdlog::logger> command_log() {
  return support::logger("app_lib::ui_commands");
}

// Empty when no provider is installed, or when the provider has no current session.
std::optional<telemetry::SessionInfo> current_session(shell::App& app) {
  auto provider = app.state().get<TelemetryProviderSlot>()->lock();
  return provider ? provider->current_session() : std::nullopt;
}

// A second start stops the recording that runs (its file completed) before the new one begins.
CommandResult start_telemetry_recording(CommandContext& context, Args& args) {
  auto& app = context.app;
  auto app_state = args.state<AppStateSlot>("appState").lock();
  // try_get, because the recorder slot may not exist yet. A missing slot or an unfinished setup
  // fails with the same reply.
  const auto recorder_slot = app.state().try_get<RecorderSlot>();
  if (!app_state->setup || !recorder_slot) {
    std::fputs("App not ready\n", stdout);
    std::fflush(stdout);
    return fail_text("App no ready");
  }
  // An existing slot can still hold no recorder; this case gets the same failure.
  auto recorder = recorder_slot->lock();
  if (!recorder) {
    return fail_text("App no ready");
  }
  // The current session may be empty; the recorder is started with it as it is.
  if (auto started = recorder->start(current_session(app)); !started) {
    command_log()->error("Failed to start telemetry recording: {}", started.error().message);
    return fail_text("Failed to start telemetry recording: " + started.error().message);
  }
  // The reply's file_path holds the recorder's telemetry folder text.
  const auto folder = folders::path_text(recorder->telemetry_folder());
  command_log()->info("Started telemetry recording: {}", folder);
  return json{{"file_path", folder}};
}

CommandResult stop_telemetry_recording(CommandContext&, Args& args) {
  // With no recorder this does nothing. The stop result is ignored, and the reply is null either
  // way.
  if (auto recorder = args.state<RecorderSlot>("recorder").lock()) {
    (void)recorder->stop();
  }
  return json();
}

// Runs as a task: the dialog needs the UI thread free while the user chooses.
CommandResult start_telemetry_replay(CommandContext& context, Args& args) {
  auto& app = context.app;
  // The folder is derived from app_folders, which falls back to defaults before the Runtime
  // exists.
  auto folder = folders::telemetry_dir(app_folders(app));
  if (!folder) {
    command_log()->error("Failed to get telemetry path: {}", folder.error().message);
    return fail_text("Failed to get telemetry path");
  }
  command_log()->info("Telemetry path: {}", folders::path_text(*folder));
  // No title and no filter: the dialog opens in the telemetry folder and shows every file.
  shell::FileDialogOptions options;
  options.directory = *folder;
  // An empty result, such as a cancelled dialog, is logged and reported as a failure.
  const auto chosen = app.backend().dialogs().pick_file(options);
  if (!chosen) {
    command_log()->info("No file selected");
    command_log()->error("Failed to get file path: No file selected");
    return fail_text("Failed to get file path");
  }
  const auto path_text = folders::path_text(*chosen);
  command_log()->info("Selected file: {}", path_text);
  command_log()->info("{}", path_text);
  std::error_code error;
  // The size check applies only when the size can be read. Otherwise the open below reports the
  // problem. With a limit of 1 << 30 bytes, a 2 GiB file is refused here.
  const auto size = std::filesystem::file_size(*chosen, error);
  if (!error && size > kMaxReplayFileBytes) {
    command_log()->error("Failed to open file: {}: {} bytes, more than a recording can hold", path_text,
                         size);
    return fail_text("Failed to open file");
  }
  auto file = telemetry::ReplayFile::open(*chosen);
  if (!file) {
    command_log()->error("Failed to open file: {}", file.error().text());
    return fail_text("Failed to open file");
  }
  // A refused send is reported with the NotRunning error text.
  if (!args.state<telemetry::ReplayController>("replay").send(
          telemetry::StartReplayCommand{std::move(*file), {}})) {
    const auto text = std::string(telemetry::replay_error_text(telemetry::ReplayErrorKind::NotRunning));
    command_log()->error("Failed to start replay: {}", text);
    return fail_text(text);
  }
  return json{{"file_path", path_text}};
}

CommandResult stop_telemetry_replay(CommandContext&, Args& args) {
  // A failed stop is only warned about; the reply is null either way.
  if (!args.state<telemetry::ReplayController>("replay").stop()) {
    command_log()->warn("Failed to stop replay: {}",
                        telemetry::replay_error_text(telemetry::ReplayErrorKind::NotRunning));
  }
  return json();
}

CommandResult effect_profile_test(CommandContext&, Args& args) {
  // The recording is looked up by name among the embedded files. It then goes through the same
  // start command as a chosen file.
  auto file = telemetry::embedded_replay_file(args.get<std::string>("fileName"));
  if (!file) {
    return fail_text(file.error().text());
  }
  if (!args.state<telemetry::ReplayController>("replay").send(
          telemetry::StartReplayCommand{std::move(*file), {}})) {
    const auto text = std::string(telemetry::replay_error_text(telemetry::ReplayErrorKind::NotRunning));
    command_log()->error("Failed to start replay: {}", text);
    return fail_text(text);
  }
  return json();
}

// Fails until setup is done and a session exists; otherwise replies with the game's short name as
// a JSON string.
CommandResult get_game_id(CommandContext& context, Args& args) {
  auto app_state = args.state<AppStateSlot>("appState").lock();
  if (!app_state->setup) {
    return fail_text("App no ready");
  }
  const auto session = current_session(context.app);
  if (!session) {
    return fail_text("No session info");
  }
  return json(std::string(telemetry::game_short_name(session->game)));
}

}  // namespace

// Attaches the six recording and replay bodies to their command names declared in the router.
void register_recording_bodies(shell::Router& router) {
  router.set_body("start_telemetry_recording", start_telemetry_recording);
  router.set_body("stop_telemetry_recording", stop_telemetry_recording);
  router.set_body("start_telemetry_replay", start_telemetry_replay);
  router.set_body("stop_telemetry_replay", stop_telemetry_replay);
  router.set_body("effect_profile_test", effect_profile_test);
  router.set_body("get_game_id", get_game_id);
}

}  // namespace app
