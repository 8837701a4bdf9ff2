/*
 * Carries one image through the board-update protocol, then reports the outcome to the backend.
 * update_board_firmware builds a Run over its own copy of the job. Run::steps does the board work
 * and the backend registration, and fills the job's board type, credential and tracking id as it
 * learns them; the final report then reads those fields, so it is sent even after an early
 * failure. Statuses go through send, which drops them when the job has no callback, and
 * fail_with_status pairs a Failed status with the returned error. Failure causes go to the log
 * through log_cause.
 */
#include "updater/protocol.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "server_models/client.hpp"
#include "support/log.hpp"

namespace updater {
namespace {

using namespace std::chrono_literals;
using board::FirmwareImageType;
using board::McuDestination;

// The pause before every report written to the board.
constexpr std::chrono::microseconds kReportPause{250};
// kFirstSearchRounds bounds the search for the board before the update; kRestartSearchRounds
// bounds the search after the board restarts.
constexpr std::uint8_t kFirstSearchRounds = 10;
constexpr std::uint8_t kRestartSearchRounds = 250;
// Attempts per group; only an acknowledgement that cannot be read is retried.
constexpr int kGroupAttempts = 3;

BoardUpdateStatus status(StatusKind kind) {
  return BoardUpdateStatus{kind, {}, {}, 0};
}
BoardUpdateStatus text_status(StatusKind kind, std::string text) {
  return BoardUpdateStatus{kind, {}, std::move(text), 0};
}
BoardUpdateStatus failed(UpdateError error) {
  return BoardUpdateStatus{StatusKind::Failed, std::move(error), {}, 0};
}
UpdateError error_of(UpdateErrorKind kind, std::string text = {}) {
  return UpdateError{kind, std::move(text)};
}

// A failed run's cause, for the updater's log: the user sees at most the error's display text,
// which does not say which step failed or why ("Board not connect").
void log_cause(std::string_view step, std::string_view cause) {
  // One logger for the whole process, created on first use.
  static const auto log = support::logger("updater::protocol");
  log->error("Firmware update failed ({}): {}", step, cause);
}

// The count shown is rounds + 2, computed as int: 10 rounds reads "in 12 searches", and 250 reads
// 252 without wrapping a byte.
std::string searches_text(std::uint8_t rounds) {
  const auto board = board::board_descriptor();
  return fmt::format("no board with vendor id {:04X} and product id {:04X} in {} searches", board.vendor_id,
                     board.product_id, rounds + 2);
}

// Only a whole, positive decimal number is used: "1500" gives 1500 ms, while unset, empty, "0",
// "-5", "abc" or "15ms" keep the fallback.
std::chrono::milliseconds env_ms(const char* name, std::chrono::milliseconds fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return fallback;
  }
  char* end = nullptr;
  const long long parsed = std::strtoll(value, &end, 10);
  return end != nullptr && *end == '\0' && parsed > 0 ? std::chrono::milliseconds(parsed) : fallback;
}

// The board's current version of the part the image is for.
std::optional<board::FirmwareVersion> current_version(const board::FirmwareHeader& header,
                                                      const board::FirmwareInfo& versions) {
  // A MAIN MCU image compares with the main version and any other MCU image with the backup
  // version. An FPGA image counts only for MAIN, and every other case has no current version.
  if (header.image_type == FirmwareImageType::MCU) {
    return header.destination == McuDestination::MAIN ? std::optional(versions.mcu_main)
                                                      : versions.mcu_backup;
  }
  if (header.image_type == FirmwareImageType::FPGA && header.destination == McuDestination::MAIN) {
    return versions.fpga;
  }
  return std::nullopt;
}

// Step 19: the success text, or the failure text.
support::Result<std::string, std::string> confirm(const board::FirmwareHeader& header,
                                                  const board::FirmwareInfo& versions) {
  const auto& wanted = header.firmware_version;
  auto check = [&](const std::optional<board::FirmwareVersion>& now,
                   const char* part) -> support::Result<std::string, std::string> {
    if (!now) {
      return support::fail(std::string("Update Failed: CURRENT ") + part + " VERSION: <none>");
    }
    if (*now == wanted) {
      return std::string("Update Succeed: NEW ") + part + " VERSION: " + board::to_string(wanted);
    }
    return support::fail(std::string("Update Failed: CURRENT ") + part +
                         " VERSION: " + board::to_string(*now));
  };
  // An FPGA image is judged by the FPGA version whatever its destination; any other image is
  // judged by its destination.
  if (header.image_type == FirmwareImageType::FPGA) {
    return check(versions.fpga, "FPGA");
  }
  if (header.destination == McuDestination::BACKUP) {
    return check(versions.mcu_backup, "MCU BACKUP");
  }
  return check(versions.mcu_main, "MCU");
}

class Run {
 public:
  // Keeps references: the job must outlive the Run, and the fields steps fills are read later by
  // the caller's report.
  Run(UpdateJob& job, const ProtocolEnv& env) : job_(job), env_(env) {}

  support::Result<void, UpdateError> steps() {
    // A bad header fails before the board is searched, so the report that follows has no
    // credential.
    if (!job_.header) {
      log_cause("read the image", job_.header.error().display_text());
      send(failed(job_.header.error()));
      return support::fail(job_.header.error());
    }
    const board::FirmwareHeader header = *job_.header;
    auto& transport = env_.hid();
    auto& clock = env_.time();

    send(status(StatusKind::Connecting));
    if (!board::wait_for_board(kFirstSearchRounds, transport, clock)) {
      log_cause("find the board", searches_text(kFirstSearchRounds));
      return fail_with_status(error_of(UpdateErrorKind::BoardNotConnected));
    }
    send(status(StatusKind::Connected));
    auto opened = board::open_board(board::board_descriptor(), transport, clock);
    if (!opened) {
      log_cause("open the board and read its device information", opened.error().display_text());
      return fail_with_status(error_of(UpdateErrorKind::ReplugRequired));
    }
    // Held in an optional so it can be closed (reset) before the board is reopened for the
    // transfer.
    std::optional<board::BoardDevice> device(std::move(*opened));
    const std::uint8_t board_code = board::board_type_code(device->board_type());
    job_.board_type = device->board_type();
    auto versions = board::read_firmware_versions(*device);
    if (!versions) {
      log_cause("read the board's firmware versions", versions.error().display_text());
      return support::fail(error_of(UpdateErrorKind::BoardNotConnected));
    }
    send(text_status(StatusKind::BoardInfo,
                     "Board Type: " + std::string(board::board_type_name(board_code)) +
                         ", mcu firmware version: " + board::to_string(versions->mcu_main) +
                         ", backup firmware version: " + board::to_string(versions->mcu_backup) +
                         " , fpga firmware version: " + board::to_string(versions->fpga)));
    send(status(StatusKind::Idle));
    // Stored in the job so the final report can name the board even if a later step fails.
    job_.credential = board_credential(*device);

    server_models::BackendSettings settings;
    settings.base_url = job_.base_url;
    settings.connect_timeout = env_.connect_timeout;
    settings.total_timeout = env_.total_timeout;
    server_models::InitiateUpdateRequest request;
    request.image_type = header.image_flags;
    request.image_pcb_revision = header.target_board_type;
    // The old version is that of the part this image replaces, as chosen by current_version.
    request.old_firmware_version = board::to_string(current_version(header, *versions));
    request.new_firmware_version = board::to_string(header.firmware_version);
    // Registration comes before the image's board-type check, so a mismatched image is still
    // registered and then reported as failed.
    auto tracking =
        server_models::request_update_initiate(settings, *job_.credential, request, env_.http, env_.stop);
    if (!tracking) {
      log_cause("register the update with the backend at " + job_.base_url, tracking.error().display_text());
      return support::fail(error_of(UpdateErrorKind::ServerError, tracking.error().display_text()));
    }
    // Saved for the final report.
    job_.tracking_id = *tracking;
    send(status(StatusKind::UpdateRegistered));

    // A target of 0 (older headers) fits any board; otherwise it must equal the board's code.
    // Example: target 7 on a board of code 6 fails with "firmware target device pcb revision: 7,
    // target pcb revision 6".
    if (header.target_board_type != 0 && header.target_board_type != board_code) {
      env_.out("========> " + std::string(board::board_type_name(board_code)));
      const std::string mismatch =
          "firmware target device pcb revision: " + std::to_string(header.target_board_type) +
          ", target pcb revision " + std::to_string(board_code);
      log_cause("check the image's board type", mismatch);
      return fail_with_status(error_of(UpdateErrorKind::FirmwareNotForBoard, mismatch));
    }
    std::string image_text = "firmware type: " + std::string(board::to_string(header.image_type)) +
                             ", destination : " + board::to_string(header.destination) +
                             " , encrypted : " + (header.encrypted ? "true" : "false");
    if (header.target_board_type == 0) {
      image_text += " , target device type: (old header file does not provide this information)";
    } else {
      image_text += " , target device type: " + std::string(board::board_type_name(header.target_board_type));
    }
    send(text_status(StatusKind::ImageInfo, std::move(image_text)));

    send(status(StatusKind::CheckingBoard));
    if (auto ready = board::query_transfer_status(*device); !ready) {
      log_cause("query the board's transfer status", ready.error().display_text());
      return support::fail(error_of(UpdateErrorKind::BoardNotConnected));
    }

    // The size in the begin report is that of the whole file, header included, as a 32-bit count.
    const auto size = static_cast<std::uint32_t>(job_.image.size());
    const auto begin = board::begin_transfer_report(header.image_flags, size);
    // The wait before reopening: 500 ms for board code 7, 2500 ms for any other.
    const auto settle = board_code == 7 ? std::chrono::milliseconds(500) : std::chrono::milliseconds(2500);
    // Twice: the board answers the first begin report by preparing its flash.
    for (int round = 0; round < 2; ++round) {
      // Every earlier handle is closed first, so the board is not held twice while it is reopened.
      device.reset();
      begin_handle_.reset();
      send(status(StatusKind::Connecting));
      if (round == 1) {
        // Only the second opening waits, which gives the board its settle time after the first
        // begin report.
        clock.sleep_for(settle);
      }
      auto handle = open_retrying();
      if (!handle) {
        return fail_with_status(error_of(UpdateErrorKind::BoardNotConnected));
      }
      begin_handle_ = std::move(*handle);
      send(status(StatusKind::BoardOpened));
      clock.sleep_for(kReportPause);
      (void)begin_handle_->write(begin);
    }

    // Chunks and groups are built from the whole image, header included.
    const auto chunks = board::split_into_chunks(job_.image);
    const auto groups = board::group_chunks(chunks);
    // The last begin handle is closed before the transfer handle is opened.
    begin_handle_.reset();
    send(status(StatusKind::Connecting));
    auto transfer = open_retrying();
    if (!transfer) {
      return fail_with_status(error_of(UpdateErrorKind::BoardNotConnected));
    }
    board::HidHandle transfer_handle = std::move(*transfer);
    send(status(StatusKind::TransferStarting));
    for (std::size_t g = 0; g < groups.size(); ++g) {
      // Sent before each group, so the last group announces 100 before it is sent. Example: 4
      // groups give 25, 50, 75 and 100.
      send(BoardUpdateStatus{StatusKind::GroupProgress, {}, {}, group_percent(g, groups.size())});
      if (!send_group(*transfer_handle, groups[g], g)) {
        return support::fail(
            error_of(UpdateErrorKind::GenericFailure, "Update Failed in group: " + std::to_string(g)));
      }
    }
    send(status(StatusKind::TransferEnding));
    // The end report's write result is ignored, like that of the begin reports.
    clock.sleep_for(kReportPause);
    (void)transfer_handle->write(board::end_transfer_report());

    send(status(StatusKind::Connecting));
    // The same settle time as before, now for the restart after the end report, followed by up to
    // 250 search rounds.
    clock.sleep_for(settle);
    if (!board::wait_for_board(kRestartSearchRounds, transport, clock)) {
      log_cause("wait for the board after its restart", searches_text(kRestartSearchRounds));
      return fail_with_status(error_of(UpdateErrorKind::BoardNotConnected));
    }
    send(status(StatusKind::BoardReturned));
    auto returned = board::open_board(board::board_descriptor(), transport, clock);
    if (!returned) {
      log_cause("open the board after its restart", returned.error().display_text());
      return fail_with_status(error_of(UpdateErrorKind::BoardNotConnected));
    }
    auto confirmed_versions = board::read_firmware_versions(*returned);
    if (!confirmed_versions) {
      log_cause("read the versions after the restart", confirmed_versions.error().display_text());
      return fail_with_status(error_of(UpdateErrorKind::GenericFailure, "Error in update Confirmation"));
    }
    auto verdict = confirm(header, *confirmed_versions);
    if (!verdict) {
      log_cause("confirm the new firmware", verdict.error());
      return fail_with_status(error_of(UpdateErrorKind::GenericFailure, std::move(verdict.error())));
    }
    // Success ends with this status; the caller adds the closing Idle.
    send(text_status(StatusKind::UpdateResult, std::move(*verdict)));
    return {};
  }

  void send(BoardUpdateStatus value) const {
    // An empty callback drops the status.
    if (job_.on_status) {
      job_.on_status(std::move(value));
    }
  }

 private:
  support::Result<void, UpdateError> fail_with_status(UpdateError error) const {
    send(failed(error));
    return support::fail(std::move(error));
  }

  support::Result<board::HidHandle, board::BoardError> open_retrying() const {
    // Each opening is bounded by env.open_limit. On failure the error goes both to the diagnostic
    // error line and to the log.
    auto handle = board::open_board_retrying(env_.hid(), env_.time(), env_.open_limit);
    if (!handle) {
      env_.err(handle.error().display_text());
      log_cause("open the board for the transfer", handle.error().display_text());
    }
    return handle;
  }

  // Up to three attempts; false when the group failed.
  bool send_group(board::HidConnection& handle, const board::ChunkGroup& group, std::size_t g) const {
    auto& clock = env_.time();
    std::string last_read_error;
    // Each attempt rewrites every chunk of the group. Write errors are only printed; what ends an
    // attempt is the acknowledgement read.
    for (int attempt = 0; attempt < kGroupAttempts; ++attempt) {
      if (attempt > 0) {
        env_.out("Retry " + std::to_string(g) + ", remaining tryies " +
                 std::to_string(kGroupAttempts - attempt));
      }
      for (std::size_t i = 0; i < group.size(); ++i) {
        // The chunk's index within its group is its number, cast to a byte.
        const auto report = board::data_chunk_report(static_cast<std::uint8_t>(i), group[i]);
        clock.sleep_for(kReportPause);
        if (auto written = handle.write(report); !written) {
          env_.out("Error writing: " + written.error());
        }
      }
      // Preset so that, should the read leave the buffer as it is, the word below is 0x08000000,
      // which has neither bit 20 nor bit 21 set.
      std::array<std::uint8_t, board::kAckReadSize> ack{0x01, 0x08, 0x00, 0x00, 0x00, 0x00};
      auto read = handle.read(ack, board::kAckTimeout);
      if (!read) {
        env_.err("Failed check_update with: " + read.error());
        env_.err("check_update read failed: \"" + read.error() + "\"");
        last_read_error = read.error();
        // Only a failed read is retried, and the last read error is kept for the log.
        continue;
      }
      // Bytes 1 to 4, most significant first: bytes 00 30 00 00 give 0x00300000, which has bits 20
      // and 21 set.
      const std::uint32_t word = (std::uint32_t{ack[1]} << 24) | (std::uint32_t{ack[2]} << 16) |
                                 (std::uint32_t{ack[3]} << 8) | std::uint32_t{ack[4]};
      if ((word & board::kAckFailureMask) != 0) {
        log_cause("send image group " + std::to_string(g),
                  fmt::format("the board refused it (acknowledgement status word {:08X})", word));
        // A refusal ends the group at once, with no further attempts.
        return false;
      }
      return true;
    }
    log_cause(
        "send image group " + std::to_string(g),
        fmt::format("no acknowledgement could be read in {} attempts: {}", kGroupAttempts, last_read_error));
    // Reached only when all three reads failed.
    return false;
  }

  UpdateJob& job_;
  const ProtocolEnv& env_;
  board::HidHandle begin_handle_;
};

}  // namespace

std::string UpdateError::display_text() const {
  switch (kind) {
    case UpdateErrorKind::BoardNotConnected:
      return "Board not connect";
    case UpdateErrorKind::FirmwareNotForBoard:
      return "firmware not for this board : " + text;
    case UpdateErrorKind::InvalidFirmware:
      return "invalid firmware: " + text;
    case UpdateErrorKind::GenericFailure:
      return "generic failure: " + text;
    case UpdateErrorKind::ReplugRequired:
      return "Please unplug and replug the USB connection, then try again";
    case UpdateErrorKind::ServerError:
      return "server error: " + text;
  }
  // Reached only for a kind outside the enumeration.
  return text;
}

const char* to_string(StatusKind kind) {
  switch (kind) {
    case StatusKind::Failed:
      return "Failed";
    case StatusKind::Connecting:
      return "Connecting";
    case StatusKind::Connected:
      return "Connected";
    case StatusKind::BoardInfo:
      return "BoardInfo";
    case StatusKind::UpdateRegistered:
      return "UpdateRegistered";
    case StatusKind::ImageInfo:
      return "ImageInfo";
    case StatusKind::CheckingBoard:
      return "CheckingBoard";
    case StatusKind::BoardOpened:
      return "BoardOpened";
    case StatusKind::TransferEnding:
      return "TransferEnding";
    case StatusKind::TransferStarting:
      return "TransferStarting";
    case StatusKind::BoardReturned:
      return "BoardReturned";
    case StatusKind::Idle:
      return "Idle";
    case StatusKind::UpdateResult:
      return "UpdateResult";
    case StatusKind::GroupProgress:
      return "GroupProgress";
  }
  return "Idle";
}

int BoardUpdateStatus::code() const {
  // Failed gives its error's number (0-5), and every other kind its own value: a ReplugRequired
  // failure gives 4, GroupProgress gives 18.
  return kind == StatusKind::Failed ? static_cast<int>(error.kind) : static_cast<int>(kind);
}

ProtocolEnv ProtocolEnv::from_environment() {
  ProtocolEnv env;
  // Only the backend time-outs come from the environment. transport and clock stay null, so hid()
  // and time() fall back to the defaults.
  env.connect_timeout = env_ms(server_models::kConnectTimeoutVariable, env.connect_timeout);
  env.total_timeout = env_ms(server_models::kTotalTimeoutVariable, env.total_timeout);
  return env;
}

void ProtocolEnv::out(std::string_view line) const {
  if (diagnostics.out) {
    diagnostics.out(line);
  } else {
    std::fprintf(stdout, "%.*s\n", static_cast<int>(line.size()), line.data());
    // Flushed so that each line shows at once when output is piped.
    std::fflush(stdout);
  }
}

void ProtocolEnv::err(std::string_view line) const {
  if (diagnostics.err) {
    diagnostics.err(line);
  } else {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  }
}

std::string board_credential(const board::BoardDevice& device) {
  return server_models::request_credential(board::board_key_hex(device), board::board_uid_hex(device));
}

std::uint8_t group_percent(std::size_t g, std::size_t groups) {
  // Float arithmetic with std::round: g 0 of 8 gives 12.5, rounded to 13; g 0 of 3 gives 33.33,
  // rounded to 33.
  const float share = static_cast<float>(g + 1) / static_cast<float>(groups) * 100.0F;
  const float rounded = std::round(share);
  // Clamped to a byte's range before the cast.
  return static_cast<std::uint8_t>(std::clamp(rounded, 0.0F, 255.0F));
}

support::Result<void, UpdateError> update_board_firmware(UpdateJob job, const ProtocolEnv& env) {
  // The Run refers to this function's copy of the job, so the fields steps fills are visible
  // below.
  Run run(job, env);
  auto result = run.steps();
  // Every run, successful or not, ends its statuses with Idle.
  run.send(BoardUpdateStatus{StatusKind::Idle, {}, {}, 0});
  // Every run is reported, also one that ended before the board was identified (the empty credential)
  // or before the backend registered it (tracking id 0).
  server_models::BackendSettings settings;
  settings.base_url = job.base_url;
  settings.connect_timeout = env.connect_timeout;
  settings.total_timeout = env.total_timeout;
  // The backend receives the same display text the user would see.
  const std::optional<std::string> failure =
      result ? std::nullopt : std::optional<std::string>(result.error().display_text());
  // A failed report is only logged; the update's own result is returned unchanged.
  if (auto reported = server_models::request_update_status(settings, job.credential.value_or(""),
                                                           job.tracking_id.value_or(0), result.has_value(),
                                                           failure, env.http, env.stop);
      !reported) {
    support::logger("updater::protocol")
        ->error("Firmware update outcome not reported (backend at {}): {}", job.base_url,
                reported.error().display_text());
  }
  return result;
}

}  // namespace updater
