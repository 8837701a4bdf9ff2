#pragma once
// The updater's three commands, answered on the shell's main thread:
//   board_info  the board's versions beside the images' versions (seven keys), or an error text
//   do_update   starts the update worker on a thread of its own; null, or an error text
//   close       starts the --parent program (not waited for) and ends the updater with code 0;
//               refused while an update holds the board, so the board is never left half flashed
#include <cstdint>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/router.hpp"
#include "updater/event.hpp"
#include "updater/options.hpp"
#include "updater/protocol.hpp"

namespace updater {

inline constexpr const char* kUpdateRunningText = "update already running";
inline constexpr const char* kCloseRefusedText = "update running: close is refused until it has ended";

// Sends worker events to the application until shut() (after which they are dropped), so a worker
// that outlives the event loop never touches a destroyed application. Each run has a number: once a
// new run has begun, what an earlier worker still sends (its last event comes after it has cleared
// the running flag) is dropped, so the page of a retry never sees the previous run's events.
class EventGate {
 public:
  explicit EventGate(shell::App& app) : app_(&app) {}
  std::uint64_t begin_run();
  void emit(std::uint64_t run, const FirmwareUpdaterEvent& event);
  void shut();

 private:
  std::mutex mutex_;
  shell::App* app_;
  std::uint64_t run_ = 0;
};

// The board_info object for an opened board's versions and the options' images; errors as texts.
support::Result<nlohmann::ordered_json, std::string> board_info(const UpdaterOptions& options,
                                                                const ProtocolEnv& env);

shell::Router make_updater_router(std::shared_ptr<const ProtocolEnv> env, std::shared_ptr<EventGate> gate);

}  // namespace updater
