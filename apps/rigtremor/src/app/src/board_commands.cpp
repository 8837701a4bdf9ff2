// The board, zone-test and device commands.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/device_file_commands.hpp"
#include "app/reveal.hpp"
#include "app/runtime.hpp"
#include "audio/host.hpp"
#include "board/configs.hpp"
#include "board/reports.hpp"
#include "board/transport.hpp"
#include "devices/connection_service.hpp"
#include "engine/board_audio.hpp"
#include "engine/device_choice.hpp"
#include "engine/frame_ring.hpp"
#include "engine/test_tone.hpp"
#include "engine/zone_test.hpp"
#include "folders/folders.hpp"
#include "shell/app.hpp"
#include "shell/kv_store.hpp"
#include "support/log.hpp"
#include "support/thread_name.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using shell::Args;
using shell::CommandContext;
using shell::CommandResult;

// How long play_on waits for the board's audio device before it gives up.
constexpr std::chrono::seconds kBoardAudioWait{5};

// Function-local static, so the logger named app_lib::commands is made on first use and then
// shared by every command in this file.
const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = support::logger("app_lib::commands");
  return logger;
}

// Null when no Runtime is managed; the two helpers below then fall back to the system's default
// transport and audio host.
std::shared_ptr<Runtime> runtime_of(shell::App& app) {
  return app.state().try_get<Runtime>();
}

board::HidTransport& transport_of(shell::App& app) {
  const auto runtime = runtime_of(app);
  return runtime ? runtime->transport() : board::default_transport();
}

std::shared_ptr<audio::Host> audio_host_of(shell::App& app) {
  if (const auto runtime = runtime_of(app)) {
    return runtime->audio_host();
  }
  // Without a Runtime, each call gets its host from audio::default_host() instead of the runtime's
  // host, which is made once.
  return std::shared_ptr<audio::Host>(audio::default_host());
}

// Command errors carry their text as a JSON string.
CommandResult fail_text(std::string text) {
  return support::fail(json(std::move(text)));
}

// A version that could not be read becomes JSON null, not an empty string.
json version_or_null(const std::optional<board::FirmwareVersion>& version) {
  return version ? json(board::to_string(*version)) : json();
}

// Opens the board through the transport and reads its firmware versions; an open or read failure
// answers its display text. The main version is always present, while backup and FPGA may be null.
CommandResult get_board_info(CommandContext& context, Args&) {
  auto device = board::open_board(board::board_descriptor(), transport_of(context.app));
  if (!device) {
    return fail_text(device.error().display_text());
  }
  auto versions = board::read_firmware_versions(*device);
  if (!versions) {
    return fail_text(versions.error().display_text());
  }
  // Any board type other than XQT1 and Unknown is reported as "QVX2".
  const char* type = "QVX2";
  if (device->board_type() == board::BoardType::XQT1) {
    type = "XQT";
  } else if (device->board_type() == board::BoardType::Unknown) {
    type = "Unknown";
  }
  return json{{"board_type", type},
              {"board_serial", board::board_key_hex(*device)},
              {"main_firmware_version", board::to_string(versions->mcu_main)},
              {"backup_firmware_version", version_or_null(versions->mcu_backup)},
              {"fpga_firmware_version", version_or_null(versions->fpga)}};
}

// Applies the board configuration through the transport; success answers null.
CommandResult inital_config_for_test(CommandContext& context, Args&) {
  if (auto applied = board::try_apply_board_config(transport_of(context.app)); !applied) {
    return fail_text(applied.error().display_text());
  }
  return json();
}

// Picks the test device on the runtime's (or the system's) audio host and plays the test tone on
// it; either failure answers its text.
CommandResult demo_actuators(CommandContext& context, Args&) {
  const auto host = audio_host_of(context.app);
  auto device = effects::choose_test_device(*host);
  if (!device) {
    return fail_text(std::move(device.error()));
  }
  if (auto played = effects::play_test_tone(*device); !played) {
    return fail_text(std::move(played.error()));
  }
  return json();
}

// Opens the board's audio output, giving up after `wait` or when `stop` is requested.
support::Result<void, std::string> open_within(board::AudioManager& output, std::stop_token stop,
                                               std::chrono::nanoseconds wait) {
  // give_up is the only token the open watches. It fires when the caller's `stop` is requested or
  // when the deadline thread requests it.
  std::stop_source give_up;
  // If `stop` was already requested, the callback runs at once, so the open is given up before it
  // starts.
  const std::stop_callback forward(stop, [&give_up] { give_up.request_stop(); });
  // The deadline thread requests give_up when its sleep of `wait` returns true; the token `opened`
  // lets it be cut short.
  std::jthread deadline([&give_up, wait](std::stop_token opened) {
    support::set_current_thread_name("rt-zone-wait");
    if (support::system_clock().sleep_for(wait, opened)) {
      give_up.request_stop();
    }
  });
  auto result = output.open(give_up.get_token());
  // Stops the deadline thread once open has returned, so the join below does not wait out the rest
  // of `wait`.
  deadline.request_stop();
  deadline.join();
  // A failure is reworded only when give_up fired: the caller's stop gives "the application is
  // closing", otherwise the time-out in whole seconds, e.g. a wait of 5 s reads "no such device
  // within 5 s". Any other open failure is returned unchanged.
  if (!result && give_up.stop_requested()) {
    return support::fail(
        std::string("open board audio (a device named \"") + std::string(board::kBoardDeviceWord) + "\"): " +
        (stop.stop_requested()
             ? std::string("the application is closing")
             : "no such device within " +
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " s"));
  }
  return result;
}

// Tells the UI whether a zone vibrates. A failed emit is only logged as a warning, so the test
// goes on.
void send_zone_state(shell::App& app, std::uint16_t zone, bool vibrating) {
  if (auto sent = app.events().emit("zone_vibration_state_changed",
                                    json{{"zone_number", zone}, {"is_vibration", vibrating}});
      !sent) {
    log()->warn("{}", sent.error().message);
  }
}

// The board audio output lives for one test: its stream, render thread and restart watcher end with
// the command, so repeated tests leave nothing behind.
CommandResult play_on(CommandContext& context, Args& args) {
  // Both arguments are 16-bit; duration counts whole seconds.
  const auto zone = args.get<std::uint16_t>("zone");
  const auto duration = std::chrono::seconds{args.get<std::uint16_t>("duration")};
  // Owned here alone, so its stream, render thread and restart watcher end when the command
  // returns.
  auto output = std::make_unique<board::AudioManager>(audio_host_of(context.app), board::MixMode::Priority);
  if (auto opened = open_within(*output, context.stop, kBoardAudioWait); !opened) {
    return fail_text(std::move(opened.error()));
  }
  output->start_restart_watcher();
  // The tone thread writes frames into the producer end, and the output mixes the consumer end at
  // the zone-test priority.
  auto [producer, consumer] = board::make_frame_ring(board::kZoneTestRingCapacity);
  output->add_source(std::move(consumer), board::kZoneTestPriority);
  // The oscillators are built for the zone's channel at the device's sample rate, or at 48000 Hz
  // when the output reports none.
  auto oscillators =
      board::zone_test_oscillators(board::zone_test_channel(zone), output->sample_rate().value_or(48'000));
  if (!output->play()) {
    return fail_text("play board audio (" + output->device_name().value_or(std::string()) +
                     "): the stream did not start");
  }
  // Captures producer and oscillators by reference; the join below keeps them alive until the
  // thread ends.
  std::jthread tone([&producer, &oscillators, duration](std::stop_token stop) {
    support::set_current_thread_name("rt-zone-tone");
    board::produce_test_tone(producer, oscillators, duration, support::system_clock(), stop);
  });
  // Stopping the command ends the tone early. `closing` is declared after `tone`, so it is
  // destroyed before the thread object.
  const std::stop_callback closing(context.stop, [&tone] { tone.request_stop(); });
  // The UI sees the zone on for the tone's duration and off after the join, including when the
  // tone was stopped early.
  send_zone_state(context.app, zone, true);
  tone.join();
  send_zone_state(context.app, zone, false);
  return json();
}

// Any existing item the user chose (an exported profile may lie on any drive). The path reaches the
// file manager as one argument, never through a command line; made absolute, it cannot pass for an
// option of the file manager.
CommandResult open_folder(CommandContext&, Args& args) {
  const auto path = folders::utf8_path(args.get<std::string>("path"));
  std::error_code ec;
  // An empty path or a failed existence check (error set in ec) gives the same answer as a missing
  // path.
  if (path.empty() || !fs::exists(path, ec)) {
    return fail_text("Path does not exist");
  }
  // Resolved against the current directory; a failure here gives the same text.
  const auto absolute = fs::absolute(path, ec);
  if (ec) {
    return fail_text("Path does not exist");
  }
  if (auto shown = reveal_in_file_manager(absolute); !shown) {
    return fail_text(std::move(shown.error()));
  }
  return json();
}

CommandResult get_all_connected_boards(CommandContext& context, Args&) {
  auto store = devices::connection_history_store(context.app);
  if (!store) {
    return fail_text(store.error().message);
  }
  // Anything other than a JSON object is replaced by {}.
  json entries = (*store)->entries();
  if (!entries.is_object()) {
    entries = json::object();
  }
  // The answer is a JSON string holding the entries as text indented by 2 spaces, not an object;
  // an empty history is the string "{}".
  return json(entries.dump(2));
}

}  // namespace

// Until these bodies are set, each of these commands answers "not available yet" after its
// arguments have been checked.
void register_board_command_bodies(shell::Router& router) {
  router.set_body("get_board_info", get_board_info);
  router.set_body("inital_config_for_test", inital_config_for_test);
  router.set_body("demo_actuators", demo_actuators);
  router.set_body("play_on", play_on);
  router.set_body("open_folder", open_folder);
  router.set_body("get_all_connected_boards", get_all_connected_boards);
}

}  // namespace app
