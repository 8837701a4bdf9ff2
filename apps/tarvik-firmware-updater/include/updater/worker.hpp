#pragma once
// The update worker: installs the images of the board's family one after the other (type 6:
// vz_mcu, vz_mcu_bk; every other type: qvx_mcu, qvx_mcu_bk, qvx_fpga; absent paths skipped) and
// turns the protocol's statuses into UI events. It clears the running flag exactly once, right
// before the run's last event, so a do_update sent on that event is accepted. It keeps the
// board-in-use flag set while an image's protocol holds the board (UpdateState).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "updater/event.hpp"
#include "updater/options.hpp"
#include "updater/protocol.hpp"

namespace updater {

// Sends one event to the UI; a failure to send is the sender's business (the worker goes on).
using EventSink = std::function<void(const FirmwareUpdaterEvent&)>;

struct WorkerInput {
  EventSink emit;
  std::uint8_t board_type = 0;  // 6, 7, or 0
  UpdaterOptions images;        // the five image paths and server_url; parent is not used
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<std::atomic<bool>> board_in_use = std::make_shared<std::atomic<bool>>(false);
};

void run_update_worker(WorkerInput input, const ProtocolEnv& env);

// One image: read it, refuse an invalid or UNKNOWN one, run the protocol. The failure text is not
// shown anywhere. `board_in_use`, when given, is cleared once the protocol has let go of the board
// for its report to the backend.
support::Result<void, std::string> update_image(const EventSink& emit, const std::filesystem::path& path,
                                                const std::optional<std::string>& server_url,
                                                const ProtocolEnv& env,
                                                std::atomic<bool>* board_in_use = nullptr);

// The image's version "1.2.3", the system's read error text, or "invalid file".
support::Result<std::string, std::string> image_target_version(const std::filesystem::path& path);

// The event a status becomes (StartUpdate, Progress, UpdateFinished, Error), if any.
std::optional<FirmwareUpdaterEvent> event_for_status(const BoardUpdateStatus& status, UpdateTarget target);

}  // namespace updater
