/*
 * Updates the board's firmware image by image: run_update_worker picks the paths for the board
 * type, and update_image checks each file, finds its target and hands an UpdateJob to
 * update_board_firmware. The job's status callback turns protocol statuses into UI events through
 * event_for_status. It also clears the shared board_in_use flag once the protocol lets go of the
 * board. The causes of failures go to the log, and the UI gets an empty Error.
 */
#include "updater/worker.hpp"

#include <utility>
#include <vector>

#include "server_models/settings.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace updater {
namespace {

// MCU images go to MainMCU only for destination MAIN and to BackMCU otherwise; UNKNOWN, or a value
// the switch does not list, gives nullopt.
std::optional<UpdateTarget> target_of(const board::FirmwareHeader& header) {
  switch (header.image_type) {
    case board::FirmwareImageType::FPGA:
      return UpdateTarget::Fpga;
    case board::FirmwareImageType::MCU:
      return header.destination == board::McuDestination::MAIN ? UpdateTarget::MainMCU
                                                               : UpdateTarget::BackMCU;
    case board::FirmwareImageType::UNKNOWN:
      break;
  }
  return std::nullopt;
}

// The UI's Error event of a failed run carries the empty text: the log says what failed.
spdlog::logger& worker_log() {
  static const auto logger = support::logger("updater::worker");
  return *logger;
}

// Both flags are cleared before the last event goes out, so that event can reach the page after a
// retry has begun.
void finish(const WorkerInput& input, const FirmwareUpdaterEvent& last) {
  input.board_in_use->store(false);
  input.running->exchange(false);
  input.emit(last);
}

}  // namespace

// Statuses not listed, such as Idle or Connecting, give nullopt and send no event.
std::optional<FirmwareUpdaterEvent> event_for_status(const BoardUpdateStatus& status, UpdateTarget target) {
  switch (status.kind) {
    case StatusKind::BoardInfo:
      return FirmwareUpdaterEvent::start_update(target);
    case StatusKind::GroupProgress:
      return FirmwareUpdaterEvent::progress(status.percent);
    case StatusKind::UpdateResult:
      return FirmwareUpdaterEvent::update_finished(target);
    case StatusKind::Failed:
      return FirmwareUpdaterEvent::error(status.error.display_text());
    default:
      return std::nullopt;
  }
}

support::Result<void, std::string> update_image(const EventSink& emit, const std::filesystem::path& path,
                                                const std::optional<std::string>& server_url,
                                                const ProtocolEnv& env, std::atomic<bool>* board_in_use) {
  auto bytes = board::read_file_bytes(path);
  if (!bytes) {
    return support::fail(std::move(bytes.error()));
  }
  auto header = board::parse_firmware_header(*bytes);
  if (!header) {
    return support::fail(std::string("invalid file"));
  }
  const auto target = target_of(*header);
  if (!target) {
    return support::fail(std::string("Unknown device: ") + board::to_string(header->image_type));
  }
  UpdateJob job;
  job.base_url = server_url.value_or(server_models::kDefaultBaseUrl);
  // The job gets its own reading of the file, as the protocol sends exactly what it parsed.
  if (auto again = board::read_file_bytes(path); !again) {
    job.header = support::fail(UpdateError{UpdateErrorKind::InvalidFirmware, again.error()});
  } else if (auto parsed = board::parse_firmware_header(*again); !parsed) {
    job.header = support::fail(UpdateError{UpdateErrorKind::InvalidFirmware, "invalid file"});
  } else {
    job.header = *parsed;
    job.image = std::move(*again);
    // previous starts at Connecting, so an Idle frees the board unless it follows BoardInfo:
    // BoardInfo then Idle keeps it, while UpdateResult then Idle frees it.
    job.on_status = [&emit, target = *target, board_in_use,
                     previous = StatusKind::Connecting](BoardUpdateStatus status) mutable {
      // The protocol sends Idle twice: right after BoardInfo, and once it has let go of the board to
      // report the outcome to the backend.
      if (status.kind == StatusKind::Idle && previous != StatusKind::BoardInfo && board_in_use != nullptr) {
        board_in_use->store(false);
      }
      previous = status.kind;
      if (auto event = event_for_status(status, target)) {
        emit(*event);
      }
    };
  }
  // A failed second read leaves on_status unset, so no Idle can clear the flag; it is cleared here
  // instead.
  if (!job.header && board_in_use != nullptr) {
    board_in_use->store(false);  // the protocol does not touch the board, it only reports
  }
  auto result = update_board_firmware(std::move(job), env);
  if (!result) {
    return support::fail(result.error().display_text());
  }
  return {};
}

void run_update_worker(WorkerInput input, const ProtocolEnv& env) {
  // With board type 0 no image is tried; the UI gets the empty Error and then Done.
  if (input.board_type == 0) {
    worker_log().error(
        "Firmware update failed (board type): the board reports a type other than 6 or 7, "
        "so no image is for it");
    input.emit(FirmwareUpdaterEvent::error(""));
    finish(input, FirmwareUpdaterEvent::done());
    return;
  }
  const UpdaterOptions& o = input.images;
  // Type 6 takes vz_mcu and vz_mcu_bk; any other nonzero type takes the three qvx images, in this
  // order.
  const std::vector<std::optional<std::filesystem::path>> images =
      input.board_type == 6 ? std::vector{o.vz_mcu, o.vz_mcu_bk}
                            : std::vector{o.qvx_mcu, o.qvx_mcu_bk, o.qvx_fpga};
  for (const auto& image : images) {
    if (!image) {
      continue;
    }
    // Set again for each image, as the previous image's callback may have cleared it.
    input.board_in_use->store(true);
    if (auto updated = update_image(input.emit, *image, o.server_url, env, input.board_in_use.get());
        !updated) {
      worker_log().error("Firmware update failed ({}): {}", support::lossy_path_text(*image),
                         updated.error());
      // The first failure ends the run: later images are skipped, and no Done follows the empty
      // Error.
      finish(input, FirmwareUpdaterEvent::error(""));
      return;
    }
  }
  finish(input, FirmwareUpdaterEvent::done());
}

// Uses the same error texts as update_image and returns the header's firmware version as text.
support::Result<std::string, std::string> image_target_version(const std::filesystem::path& path) {
  auto bytes = board::read_file_bytes(path);
  if (!bytes) {
    return support::fail(std::move(bytes.error()));
  }
  auto header = board::parse_firmware_header(*bytes);
  if (!header) {
    return support::fail(std::string("invalid file"));
  }
  return board::to_string(header->firmware_version);
}

}  // namespace updater
