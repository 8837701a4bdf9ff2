#pragma once
// The firmware check: compares the board's firmware with the five images shipped in the resource
// folder and, when some differ and the backend permits the update, starts `tarvik-firmware-updater`
// with those images and asks the application to exit with code 0 (the updater starts it again).
//
//   row  option        image file (resource folder)     board type  compared with
//   1    --qvx-mcu     qvx/firmware_mcu.bin             7 (QVX2)    main MCU version
//   2    --qvx-mcu-bk  qvx/firmware_mcu_bkup.bin        7           backup MCU version
//   3    --qvx-fpga    qvx/firmware_fpga.bin            7           FPGA version (absent: 0.0.0)
//   4    --vz-mcu      vz/firmware_mcu.bin              6 (XQT1)    main MCU version
//   5    --vz-mcu-bk   vz/firmware_mcu_bkup.bin         6           backup MCU version
// A board without a backup version gets every image of its family. An image whose header names
// another board type or another slot than its row is left out (logged).
//
// Once per process: a FirmwareCheck object runs the check until one run has opened the board; later
// calls return AlreadyChecked at once (so start-up retries do not ask the backend again).
// Update loop guard: before starting the updater the attempt (board key, board versions, image
// versions, time) is stored; the same attempt is not started again within `cooldown`.
//
// Blocking: opens the board (up to ~1 s of HID exchanges) and waits for the backend request (up to
// its time-outs). Run it on a thread that may block, never on the UI thread. Not thread-safe: one
// caller at a time.
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "board/transport.hpp"
#include "board/types.hpp"
#include "board/update/file.hpp"
#include "platform/error.hpp"
#include "platform/process.hpp"
#include "server_models/http.hpp"
#include "server_models/settings.hpp"
#include "shell/kv_store.hpp"
#include "support/clock.hpp"
#include "support/result.hpp"

namespace shell {
class App;
}

namespace devices {

// The updater's program file in the resource folder: "tarvik-firmware-updater.exe" on Windows, without
// an extension elsewhere (the build's executable suffix).
inline constexpr const char* kUpdaterProgram = "tarvik-firmware-updater" RT_EXECUTABLE_SUFFIX;
inline constexpr const char* kUpdateAttemptsFile = "firmware_update_attempts.json";
// Setting: the cool-down of the update loop guard in seconds (default 3600).
inline constexpr const char* kUpdateCooldownVariable = "RIGTREMOR_FIRMWARE_UPDATE_COOLDOWN_S";

struct FirmwareImageRow {
  const char* option;
  const char* file;
  board::BoardType board_type;
  board::FirmwareImageType image_type;
  board::McuDestination destination;  // MCU rows only
};

inline constexpr std::array<FirmwareImageRow, 5> kFirmwareImageTable{{
    {"--qvx-mcu", "qvx/firmware_mcu.bin", board::BoardType::QVX2, board::FirmwareImageType::MCU,
     board::McuDestination::MAIN},
    {"--qvx-mcu-bk", "qvx/firmware_mcu_bkup.bin", board::BoardType::QVX2, board::FirmwareImageType::MCU,
     board::McuDestination::BACKUP},
    {"--qvx-fpga", "qvx/firmware_fpga.bin", board::BoardType::QVX2, board::FirmwareImageType::FPGA,
     board::McuDestination::MAIN},
    {"--vz-mcu", "vz/firmware_mcu.bin", board::BoardType::XQT1, board::FirmwareImageType::MCU,
     board::McuDestination::MAIN},
    {"--vz-mcu-bk", "vz/firmware_mcu_bkup.bin", board::BoardType::XQT1, board::FirmwareImageType::MCU,
     board::McuDestination::BACKUP},
}};

// One image per table row (none: not to be installed).
struct UpdatePlan {
  std::array<std::optional<std::filesystem::path>, 5> images;
  std::array<board::FirmwareVersion, 5> versions{};  // of the picked images
  [[nodiscard]] bool any() const;
};

enum class FirmwareCheckOutcome {
  AlreadyChecked,  // an earlier call of this object has run the check
  NoBoard,         // no board could be opened (the next call tries again)
  Failed,          // versions or images unreadable, or an unknown board type (logged)
  NotPermitted,    // the backend refused or could not be reached
  UpToDate,        // nothing to install
  CoolingDown,     // the same update was started within the cool-down (logged)
  LaunchFailed,    // the updater could not be found or started (logged)
  UpdaterStarted,  // the updater runs and the exit was requested: start-up must stop here
};

const char* to_string(FirmwareCheckOutcome outcome);

class FirmwareCheck {
 public:
  using AttemptStoreOpener =
      std::function<support::Result<std::shared_ptr<shell::KvStore>, shell::StoreError>()>;
  using Spawn = std::function<support::Result<platform::ProcessId, platform::Error>(
      const std::filesystem::path& program, std::span<const std::string> arguments)>;
  using CurrentExecutable = std::function<support::Result<std::filesystem::path, platform::Error>()>;

  struct Options {
    server_models::BackendSettings backend;
    std::chrono::seconds cooldown{3600};
  };
  struct Dependencies {
    board::ResourceResolver resolve;                  // required: resource-relative path -> absolute path
    std::function<void(int)> request_exit;            // required: asks the application to end with this code
    AttemptStoreOpener open_attempts;                 // required: where update attempts are remembered
    board::HidTransport* transport = nullptr;         // null: hidapi
    support::Clock* clock = nullptr;                  // null: the system clock
    Spawn spawn;                                      // null: platform::spawn_detached
    CurrentExecutable current_executable;             // null: platform::current_executable
    std::shared_ptr<server_models::HttpClient> http;  // null: the platform's HTTP client
  };

  FirmwareCheck(Dependencies dependencies, Options options);

  // `stop` cancels a backend request in flight (the check then ends as NotPermitted).
  FirmwareCheckOutcome run(std::stop_token stop = {});

 private:
  Dependencies dependencies_;
  Options options_;
  bool done_ = false;
};

// The updater's arguments: --parent <program> --server-url <base address>, then each picked row's
// option and image path in table order (platform::path_argument). A Windows path that is not valid
// Unicode (a lone surrogate) fails with "pass path (<path>): the name is not valid Unicode".
support::Result<std::vector<std::string>, std::string> updater_arguments(const std::filesystem::path& parent,
                                                                         const std::string& server_url,
                                                                         const UpdatePlan& plan);

// A resolver for files in `folder`: the joined absolute path, or "resource not found: <path>" when
// no such file exists.
board::ResourceResolver folder_resolver(std::filesystem::path folder);

// The check of a running application: its clock and stores, app.exit(0), the backend settings
// from the environment and the cool-down setting (kUpdateCooldownVariable).
FirmwareCheck make_firmware_check(shell::App& app, board::ResourceResolver resolve,
                                  board::HidTransport* transport = nullptr);

}  // namespace devices
