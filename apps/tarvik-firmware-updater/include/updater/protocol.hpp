#pragma once
// Installs one firmware image on the board over HID: find and identify the board, register the
// update with the backend, check that the image is for this board, send it in acknowledged groups
// of 16 chunks of 32 bytes, wait for the board's restart, confirm the new version, report the
// outcome to the backend. Every step is announced to the job's status callback, in step order, on
// the calling thread. Blocks its thread for the whole update.
//
// A group acknowledgement that does not arrive within 20 ms counts as accepted (the board may not
// answer every group); only a failed read or a status word with bit 20 or 21 set fails an attempt.
// The version check after the restart is the verdict.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "board/reports.hpp"
#include "board/update/file.hpp"
#include "board/update/transfer.hpp"
#include "server_models/http.hpp"
#include "server_models/settings.hpp"
#include "support/clock.hpp"
#include "support/result.hpp"

namespace updater {

enum class UpdateErrorKind : std::uint8_t {
  BoardNotConnected,
  FirmwareNotForBoard,
  InvalidFirmware,
  GenericFailure,
  ReplugRequired,
  ServerError,
};

struct UpdateError {
  UpdateErrorKind kind = UpdateErrorKind::BoardNotConnected;
  std::string text;  // FirmwareNotForBoard, InvalidFirmware, GenericFailure, ServerError

  // "Board not connect", "firmware not for this board : <t>", "invalid firmware: <t>",
  // "generic failure: <t>", "Please unplug and replug the USB connection, then try again",
  // "server error: <t>".
  [[nodiscard]] std::string display_text() const;
  friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

enum class StatusKind : std::uint8_t {
  Failed,  // codes 0-5: the error's own number
  Connecting = 6,
  Connected,
  BoardInfo,
  UpdateRegistered,
  ImageInfo,
  CheckingBoard,
  BoardOpened,
  TransferEnding,
  TransferStarting,
  BoardReturned,
  Idle,
  UpdateResult,
  GroupProgress,
};
const char* to_string(StatusKind kind);

struct BoardUpdateStatus {
  StatusKind kind = StatusKind::Idle;
  UpdateError error;         // Failed
  std::string text;          // BoardInfo, ImageInfo, UpdateResult
  std::uint8_t percent = 0;  // GroupProgress

  [[nodiscard]] int code() const;
  friend bool operator==(const BoardUpdateStatus&, const BoardUpdateStatus&) = default;
};

using StatusCallback = std::function<void(BoardUpdateStatus)>;

struct UpdateJob {
  std::vector<std::uint8_t> image;  // the whole file, header included: what is sent
  support::Result<board::FirmwareHeader, UpdateError> header = support::fail(UpdateError{});
  std::string base_url;
  StatusCallback on_status;  // empty: statuses are dropped
  std::optional<board::BoardType> board_type;
  std::optional<std::string> credential;
  std::optional<std::int64_t> tracking_id;
};

// Where the protocol's diagnostic lines go ("Retry ...", "Error writing: ...", "========> ...";
// "Device.open error: ..." and "Failed check_update with: ..." are error lines).
struct Diagnostics {
  std::function<void(std::string_view)> out;  // empty: standard output
  std::function<void(std::string_view)> err;  // empty: standard error
};

// What the protocol runs on. Defaults: hidapi, the system clock, curl, the backend time-outs of the
// environment (RIGTREMOR_BACKEND_*_TIMEOUT_MS).
struct ProtocolEnv {
  board::HidTransport* transport = nullptr;
  support::Clock* clock = nullptr;
  std::shared_ptr<server_models::HttpClient> http;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  std::chrono::milliseconds open_limit = board::kOpenRetryLimit;  // bound of every board opening
  Diagnostics diagnostics;
  // Cancels every backend request of a run at once (the updater's shutdown); the request then fails
  // as a server error.
  std::stop_token stop;

  static ProtocolEnv from_environment();
  board::HidTransport& hid() const { return transport != nullptr ? *transport : board::default_transport(); }
  support::Clock& time() const { return clock != nullptr ? *clock : support::system_clock(); }
  void out(std::string_view line) const;
  void err(std::string_view line) const;
};

// The credential: base64 of the board's 8-byte identifier then its 16-byte serial, as upper-case hex.
std::string board_credential(const board::BoardDevice& device);

// Progress of group g (0-based) of `groups`: round((g + 1) / groups * 100), halves away from zero.
std::uint8_t group_percent(std::size_t g, std::size_t groups);

support::Result<void, UpdateError> update_board_firmware(UpdateJob job, const ProtocolEnv& env);

}  // namespace updater
