/*
 * Serves the page's three commands and relays update events to the page. board_info opens the
 * board and pairs its current firmware versions with the versions of the images the command line
 * chose. do_update claims the running flag, opens the board only to learn its type, and hands the
 * options to a detached worker thread whose events pass through an EventGate. close exits the app,
 * first starting the parent program when one was given. EventGate stamps each worker's events with
 * the run number taken when that worker starts, so only the newest run reaches the page, and it
 * stops every event once shut.
 */
#include "updater/commands.hpp"

#include <cstdio>
#include <thread>
#include <utility>

#include "platform/process.hpp"
#include "support/thread_name.hpp"
#include "updater/options.hpp"
#include "updater/worker.hpp"

namespace updater {
namespace {

// Absent versions become JSON null, so the page receives every key either way.
nlohmann::ordered_json version_or_null(const std::optional<board::FirmwareVersion>& version) {
  return version ? nlohmann::ordered_json(board::to_string(*version)) : nlohmann::ordered_json(nullptr);
}

// The text becomes the command's JSON error value, a plain string.
shell::CommandResult rejected(std::string text) {
  return support::fail(nlohmann::json(std::move(text)));
}

}  // namespace

// Each call starts a new run number, and emitters holding an older number are silenced from then
// on. Example: after two calls run_ is 2, so events sent with run 1 are dropped.
std::uint64_t EventGate::begin_run() {
  std::lock_guard lock(mutex_);
  return ++run_;
}

// The mutex is held for the whole send, so shut cannot clear the app in the middle of an emit. The
// send's own result is ignored.
void EventGate::emit(std::uint64_t run, const FirmwareUpdaterEvent& event) {
  std::lock_guard lock(mutex_);
  if (app_ != nullptr && run == run_) {
    (void)app_->events().emit_json(kUpdaterEventName, to_json(event).dump());
  }
}

// After this no event reaches the page, whatever run it belongs to.
void EventGate::shut() {
  std::lock_guard lock(mutex_);
  app_ = nullptr;
}

// Opens the board with the normal bound and reads its versions, then reads the version of each
// image that applies to the board's family. Any unreadable image fails the whole command with that
// image's error text.
support::Result<nlohmann::ordered_json, std::string> board_info(const UpdaterOptions& options,
                                                                const ProtocolEnv& env) {
  auto device = board::open_board(board::board_descriptor(), env.hid(), env.time());
  if (!device) {
    return support::fail(std::string("Please Connect Board"));
  }
  auto versions = board::read_firmware_versions(*device);
  if (!versions) {
    return support::fail(versions.error().display_text());
  }
  const auto type = device->board_type();
  if (type == board::BoardType::Unknown) {
    return support::fail(std::string("Undefined Board Type "));
  }
  // XQT1 takes the vz images and has no FPGA image; every other known type takes the three qvx
  // images.
  const bool xqt = type == board::BoardType::XQT1;
  const std::optional<std::filesystem::path> images[3] = {xqt ? options.vz_mcu : options.qvx_mcu,
                                                          xqt ? options.vz_mcu_bk : options.qvx_mcu_bk,
                                                          xqt ? std::nullopt : options.qvx_fpga};
  // Default-constructed entries are JSON null, which is what an absent image reports.
  nlohmann::ordered_json targets[3];
  for (int i = 0; i < 3; ++i) {
    if (!images[i]) {
      continue;
    }
    auto version = image_target_version(*images[i]);
    if (!version) {
      return support::fail(std::move(version.error()));
    }
    targets[i] = *version;
  }
  nlohmann::ordered_json result;
  result["board_type"] = xqt ? "XQT1" : "QVX2";
  result["current_main_firmware_version"] = board::to_string(versions->mcu_main);
  result["target_main_firmware_version"] = targets[0];
  result["current_bkup_firmware_version"] = version_or_null(versions->mcu_backup);
  result["target_bkup_firmware_version"] = targets[1];
  result["current_fpga_firmware_version"] =
      xqt ? nlohmann::ordered_json(nullptr) : version_or_null(versions->fpga);
  result["target_fpga_firmware_version"] = targets[2];
  return result;
}

shell::Router make_updater_router(std::shared_ptr<const ProtocolEnv> env, std::shared_ptr<EventGate> gate) {
  shell::Router router;
  router.add(shell::CommandSpec{"board_info",
                                shell::Runs::Sync,
                                {shell::state_arg<UpdaterOptions>("state")},
                                [env](shell::CommandContext&, shell::Args& args) -> shell::CommandResult {
                                  auto info = board_info(args.state<UpdaterOptions>("state"), *env);
                                  if (!info) {
                                    return rejected(std::move(info.error()));
                                  }
                                  // Round-trips through text to turn the ordered JSON into the
                                  // router's plain json type.
                                  return nlohmann::json::parse(info->dump());
                                }});
  router.add(shell::CommandSpec{
      "do_update",
      shell::Runs::Sync,
      {shell::state_arg<UpdaterOptions>("state"), shell::state_arg<UpdateState>("updateStatus")},
      [env, gate](shell::CommandContext&, shell::Args& args) -> shell::CommandResult {
        const auto& options = args.state<UpdaterOptions>("state");
        const auto& state = args.state<UpdateState>("updateStatus");
        auto running = state.running;
        // Atomic test-and-set: only the caller that turns false into true may start a run, and a
        // concurrent do_update sees true and is rejected.
        if (running->exchange(true)) {
          return rejected(kUpdateRunningText);
        }
        // Set before the board is touched, so close refuses from here on. Both flags are cleared
        // again if the board cannot be opened.
        state.board_in_use->store(true);
        // This handle only supplies the board type. It closes when the command returns, and the
        // worker's protocol reopens the board.
        auto device = board::open_board(board::board_descriptor(), env->hid(), env->time());
        if (!device) {
          state.board_in_use->store(false);
          running->exchange(false);
          return rejected("Please Make Sure Tarvik Haptic Device Is Connected");
        }
        WorkerInput input;
        // begin_run is evaluated once, when the lambda is created, so every event of this worker
        // carries this run's number.
        input.emit = [gate, run = gate->begin_run()](const FirmwareUpdaterEvent& event) {
          gate->emit(run, event);
        };
        input.board_type = board::board_type_code(device->board_type());
        input.images = options;
        input.images.parent.reset();
        input.running = running;
        input.board_in_use = state.board_in_use;
        // Runs until the update ends; the process may end under it (the window closed).
        std::thread([input = std::move(input), env]() mutable {
          // The thread's lambda holds its own copy of the env pointer, which keeps the environment
          // alive for the worker's whole run.
          support::set_current_thread_name("rt-fw-update");
          run_update_worker(std::move(input), *env);
        }).detach();
        // Returns at once; the outcome reaches the page later as events, not as this command's
        // result.
        return nlohmann::json(nullptr);
      }});
  router.add(shell::CommandSpec{
      "close",
      shell::Runs::Sync,
      {shell::state_arg<UpdaterOptions>("state"), shell::state_arg<UpdateState>("updateStatus")},
      [](shell::CommandContext& context, shell::Args& args) -> shell::CommandResult {
        // Refused only while the board may still be written. A run that is only reporting to the
        // backend does not hold back closing.
        if (args.state<UpdateState>("updateStatus").board_in_use->load()) {
          return rejected(kCloseRefusedText);
        }
        const auto& parent = args.state<UpdaterOptions>("state").parent;
        if (parent) {
          if (auto started = platform::spawn_detached(*parent, {}); !started) {
            // The updater still ends: staying open would strand the user in it.
            std::fprintf(stderr, "failed to run parent: %s\n", started.error().message.c_str());
          }
        }
        context.app.exit(0);
        return nlohmann::json(nullptr);
      }});
  return router;
}

}  // namespace updater
