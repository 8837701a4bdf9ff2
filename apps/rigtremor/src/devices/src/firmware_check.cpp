/*
 * Decides whether the attached board needs new firmware and, if it does, launches an external
 * updater and asks the app to exit. FirmwareCheck::run opens the board once and reads its
 * versions. It loads the header of every image in kFirmwareImageTable through the resolver and
 * asks the backend for permission. It then builds an UpdatePlan from the rows for this board type
 * whose image version differs and whose header fits the slot. After the board is closed, an
 * attempts store keyed by board key stops the same plan from being started again within the
 * cooldown. Otherwise the updater is spawned with updater_arguments, the attempt is recorded and
 * exit is requested.
 */
#include "devices/firmware_check.hpp"

#include <charconv>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "board/reports.hpp"
#include "devices/board_records.hpp"
#include "platform/process.hpp"
#include "server_models/client.hpp"
#include "shell/app.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace devices {
namespace {

std::shared_ptr<spdlog::logger> app_log() {
  static const auto logger = support::logger("app_lib");
  return logger;
}

std::shared_ptr<spdlog::logger> update_log() {
  static const auto logger = support::logger("app_lib::board_utils::firmware_update");
  return logger;
}

// Keeps the resolved path, which goes into the plan, together with the parsed header, which is
// used for the version and slot checks.
struct ImageEntry {
  std::filesystem::path path;
  board::FirmwareHeader header;
};

// read_firmware_image with the whole header kept (its slot is checked against the row).
support::Result<ImageEntry, std::string> read_image(const board::ResourceResolver& resolve,
                                                    std::string_view file) {
  // Resolver errors are passed through unchanged. Read and parse errors get a prefix saying which
  // step failed.
  auto path = resolve(file);
  if (!path) {
    return support::fail(std::move(path.error()));
  }
  const auto bytes = board::read_file_bytes(*path);
  if (!bytes) {
    return support::fail("Error: read file error " + bytes.error());
  }
  auto header = board::parse_firmware_header(*bytes);
  if (!header) {
    return support::fail("Error: read header file error " + header.error());
  }
  return ImageEntry{std::move(*path), *header};
}

// Empty when the header fits the row; else why not. Unstated fields (target 0, unknown type) pass.
std::string slot_mismatch(const FirmwareImageRow& row, const board::FirmwareHeader& header) {
  // The row's board type is converted to the numeric code the header uses, so the two can be
  // compared.
  const auto row_type = board::board_type_code(row.board_type);
  if (header.target_board_type != 0 && header.target_board_type != row_type) {
    return "the header names board type " + std::to_string(header.target_board_type) + ", the slot is for " +
           std::to_string(row_type);
  }
  if (header.image_type != board::FirmwareImageType::UNKNOWN && header.image_type != row.image_type) {
    return std::string("the header names a ") + board::to_string(header.image_type) +
           " image, the slot takes " + board::to_string(row.image_type);
  }
  // The destination is compared only when both the slot and the header say MCU.
  if (row.image_type == board::FirmwareImageType::MCU && header.image_type == board::FirmwareImageType::MCU &&
      header.destination != row.destination) {
    return std::string("the header names the ") + board::to_string(header.destination) +
           " destination, the slot is " + board::to_string(row.destination);
  }
  return {};
}

// Maps a table row to the board's version of the same part. Rows 0 and 3 compare with the main
// MCU, rows 1 and 4 with the backup MCU, and every other row with the FPGA. For example, row 4 on
// a board with no backup version compares against a default-constructed version. These row numbers
// must follow the order of kFirmwareImageTable.
board::FirmwareVersion board_version_for(std::size_t row, const board::FirmwareInfo& info) {
  switch (row) {
    case 0:
    case 3:
      return info.mcu_main;
    case 1:
    case 4:
      return info.mcu_backup.value_or(board::FirmwareVersion{});
    default:
      return info.fpga.value_or(board::FirmwareVersion{});
  }
}

// Holds only the board versions and, for each planned row, its table option mapped to the image
// version. Unplanned rows are left out, so two attempts compare equal only if they would flash the
// same images over the same board.
nlohmann::json attempt_record(const board::FirmwareInfo& versions, const UpdatePlan& plan) {
  nlohmann::json images = nlohmann::json::object();
  for (std::size_t row = 0; row < plan.images.size(); ++row) {
    if (plan.images[row]) {
      images[kFirmwareImageTable[row].option] = board::to_string(plan.versions[row]);
    }
  }
  return {{"board_versions", nlohmann::json(to_json(versions))}, {"images", images}};
}

// Reads the cooldown in whole seconds and falls back to 3600 s. An unset or empty variable gives
// the fallback silently. Text that is not a number, has trailing characters or is negative is
// warned about and also gives the fallback. For example, "90" gives 90 s, "90s" gives 3600 s and
// "0" gives 0 s, which never blocks because no elapsed time is below zero.
std::chrono::seconds cooldown_from_environment() {
  std::chrono::seconds cooldown{3600};
  const char* text = std::getenv(kUpdateCooldownVariable);
  if (text == nullptr || *text == '\0') {
    return cooldown;
  }
  const std::string_view value(text);
  long long seconds = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (error != std::errc{} || end != value.data() + value.size() || seconds < 0) {
    update_log()->warn("setting {} ({}): expected a number of seconds; keeping {} s", kUpdateCooldownVariable,
                       value, cooldown.count());
    return cooldown;
  }
  return std::chrono::seconds{seconds};
}

}  // namespace

// True when at least one row has an image path.
bool UpdatePlan::any() const {
  for (const auto& image : images) {
    if (image) {
      return true;
    }
  }
  return false;
}

const char* to_string(FirmwareCheckOutcome outcome) {
  switch (outcome) {
    case FirmwareCheckOutcome::AlreadyChecked:
      return "AlreadyChecked";
    case FirmwareCheckOutcome::NoBoard:
      return "NoBoard";
    case FirmwareCheckOutcome::Failed:
      return "Failed";
    case FirmwareCheckOutcome::NotPermitted:
      return "NotPermitted";
    case FirmwareCheckOutcome::UpToDate:
      return "UpToDate";
    case FirmwareCheckOutcome::CoolingDown:
      return "CoolingDown";
    case FirmwareCheckOutcome::LaunchFailed:
      return "LaunchFailed";
    case FirmwareCheckOutcome::UpdaterStarted:
      return "UpdaterStarted";
  }
  // Reached only for a value outside the listed enumerators.
  return "";
}

// Builds --parent and --server-url first, then an option and path pair for each planned row in
// table order. A plan with two rows gives eight arguments. Any path that platform::path_argument
// cannot convert fails the whole list.
support::Result<std::vector<std::string>, std::string> updater_arguments(const std::filesystem::path& parent,
                                                                         const std::string& server_url,
                                                                         const UpdatePlan& plan) {
  const auto unpassable = [](const std::filesystem::path& path) {
    return support::fail("pass path (" + support::lossy_path_text(path) + "): the name is not valid Unicode");
  };
  const auto parent_text = platform::path_argument(parent);
  if (!parent_text) {
    return unpassable(parent);
  }
  std::vector<std::string> arguments{"--parent", *parent_text, "--server-url", server_url};
  for (std::size_t row = 0; row < plan.images.size(); ++row) {
    if (plan.images[row]) {
      auto image = platform::path_argument(*plan.images[row]);
      if (!image) {
        return unpassable(*plan.images[row]);
      }
      arguments.emplace_back(kFirmwareImageTable[row].option);
      arguments.push_back(std::move(*image));
    }
  }
  return arguments;
}

// The returned path is absolute and lexically normalized. Because exists is called with an
// error_code, a filesystem error while checking is reported as "resource not found", like a
// missing file.
board::ResourceResolver folder_resolver(std::filesystem::path folder) {
  return [folder = std::move(folder)](
             std::string_view relative) -> support::Result<std::filesystem::path, std::string> {
    const auto path = std::filesystem::absolute(folder / std::filesystem::path(relative)).lexically_normal();
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
      return support::fail("resource not found: " + support::lossy_path_text(path));
    }
    return path;
  };
}

// Any dependency that was not given gets a default: the platform transport, the system clock, a
// detached spawn, the real executable path or a new HTTP client.
FirmwareCheck::FirmwareCheck(Dependencies dependencies, Options options)
    : dependencies_(std::move(dependencies)), options_(std::move(options)) {
  if (dependencies_.transport == nullptr) {
    dependencies_.transport = &board::default_transport();
  }
  if (dependencies_.clock == nullptr) {
    dependencies_.clock = &support::system_clock();
  }
  if (!dependencies_.spawn) {
    dependencies_.spawn = [](const std::filesystem::path& program, std::span<const std::string> arguments) {
      return platform::spawn_detached(program, arguments);
    };
  }
  if (!dependencies_.current_executable) {
    dependencies_.current_executable = [] { return platform::current_executable(); };
  }
  if (!dependencies_.http) {
    dependencies_.http = server_models::make_http_client();
  }
}

FirmwareCheckOutcome FirmwareCheck::run(std::stop_token stop) {
  // done_ is set only once the board has opened. A NoBoard result can therefore be retried, while
  // any later outcome makes every further call return AlreadyChecked.
  if (done_) {
    return FirmwareCheckOutcome::AlreadyChecked;
  }
  std::optional<std::string> failure;
  bool permitted = false;
  std::string board_key;
  board::FirmwareInfo versions;
  UpdatePlan plan;
  {
    auto device =
        board::open_board(board::board_descriptor(), *dependencies_.transport, *dependencies_.clock);
    if (!device) {
      return FirmwareCheckOutcome::NoBoard;
    }
    done_ = true;
    board_key = board::board_key_hex(*device);
    std::array<std::optional<ImageEntry>, kFirmwareImageTable.size()> images;
    // If the versions cannot be read, no image is loaded and permission is never asked.
    if (auto read = board::read_firmware_versions(*device); !read) {
      failure = read.error().display_text();
    } else {
      versions = *read;
      // Every table row is loaded, whatever the board type, so a missing or unreadable image for
      // any row fails the check. The loop stops at the first failure.
      for (std::size_t row = 0; row < kFirmwareImageTable.size() && !failure; ++row) {
        auto image = read_image(dependencies_.resolve, kFirmwareImageTable[row].file);
        if (!image) {
          failure = image.error();
        } else {
          images[row] = std::move(*image);
        }
      }
    }
    if (!failure) {
      // Permission is asked only when the versions and all images were read. A refusal is only a
      // warning and ends as NotPermitted, not Failed.
      if (auto permission = server_models::request_update_permission(*device, versions, options_.backend,
                                                                     dependencies_.http, stop);
          !permission) {
        update_log()->warn("Firmware update permission: {}", permission.error());
      } else {
        permitted = true;
      }
    }
    if (!failure && permitted) {
      const auto type = device->board_type();
      if (type == board::BoardType::Unknown) {
        failure = "Unknown board type";
      } else {
        for (std::size_t row = 0; row < kFirmwareImageTable.size(); ++row) {
          const auto& spec = kFirmwareImageTable[row];
          // Dereferencing is fine here because this block runs only without a failure, which means
          // every row was filled in the loading loop.
          const auto& image = *images[row];
          if (spec.board_type != type) {
            continue;
          }
          // An image equal to the board's version is skipped only when the board reported a backup
          // MCU version. Without one, every fitting row of this board type is planned, whatever
          // its version.
          if (versions.mcu_backup && image.header.firmware_version == board_version_for(row, versions)) {
            continue;
          }
          // A header that does not fit its slot drops only that row. The other rows of the board
          // type are still planned.
          if (const auto mismatch = slot_mismatch(spec, image.header); !mismatch.empty()) {
            update_log()->error("Firmware image {} left out of the update: {}",
                                support::lossy_path_text(image.path), mismatch);
            continue;
          }
          plan.images[row] = image.path;
          plan.versions[row] = image.header.firmware_version;
        }
      }
    }
  }  // the board is closed here, before anything is logged or started

  // Outcomes are checked in a fixed order: failure, then permission, then an empty plan.
  if (failure) {
    app_log()->error("Firmware update check failed: {}", *failure);
    return FirmwareCheckOutcome::Failed;
  }
  if (!permitted) {
    return FirmwareCheckOutcome::NotPermitted;
  }
  if (!plan.any()) {
    return FirmwareCheckOutcome::UpToDate;
  }

  // Built before attempted_at_ms is added, so the comparison below covers only versions and
  // images.
  auto attempt = attempt_record(versions, plan);
  std::shared_ptr<shell::KvStore> attempts;
  // Without an attempts store the update still goes ahead, but no cooldown applies and nothing is
  // recorded.
  if (auto store = dependencies_.open_attempts(); store) {
    attempts = std::move(*store);
  } else {
    update_log()->warn("Firmware update attempts cannot be remembered: {}", store.error().message);
  }
  const auto now_ms = static_cast<std::int64_t>(dependencies_.clock->unix_millis());
  if (attempts) {
    if (const auto last = attempts->get(board_key); last && last->is_object()) {
      // A record without attempted_at_ms reads as 0, which makes the elapsed time far larger than
      // any cooldown.
      const auto at = last->value("attempted_at_ms", std::int64_t{0});
      const auto elapsed = std::chrono::milliseconds{now_ms - at};
      const bool same = last->value("board_versions", nlohmann::json()) == attempt["board_versions"] &&
                        last->value("images", nlohmann::json()) == attempt["images"];
      // abs also blocks a repeat when the clock has moved backwards. For example, with the 3600 s
      // cooldown and a matching record from 120000 ms ago, 120 s < 3600 s gives CoolingDown.
      if (same && std::chrono::abs(elapsed) < options_.cooldown) {
        update_log()->warn(
            "Firmware update of board {} not started again: the same update was started {} s ago and did not "
            "take",
            board_key, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
        return FirmwareCheckOutcome::CoolingDown;
      }
    }
  }

  // The updater program is resolved the same way as the images.
  auto updater = dependencies_.resolve(kUpdaterProgram);
  if (!updater) {
    update_log()->error("Failed to resolve tarvik-firmware-updater.exe path: {}", updater.error());
    return FirmwareCheckOutcome::LaunchFailed;
  }
  // The running executable is passed to the updater as --parent.
  auto self = dependencies_.current_executable();
  if (!self) {
    update_log()->error("Failed to get current exe path: {}", self.error().message);
    return FirmwareCheckOutcome::LaunchFailed;
  }
  const auto arguments = updater_arguments(*self, options_.backend.base_url, plan);
  if (!arguments) {
    update_log()->error("Failed to spawn tarvik-firmware-updater.exe: {}", arguments.error());
    return FirmwareCheckOutcome::LaunchFailed;
  }
  if (auto started = dependencies_.spawn(*updater, *arguments); !started) {
    update_log()->error("Failed to spawn tarvik-firmware-updater.exe: {}", started.error().message);
    return FirmwareCheckOutcome::LaunchFailed;
  }
  // The attempt is recorded only after the spawn succeeded. A failed save is only a warning.
  if (attempts) {
    attempt["attempted_at_ms"] = now_ms;
    attempts->set(board_key, std::move(attempt));
    if (auto saved = attempts->save(); !saved) {
      update_log()->warn("{}", saved.error().message);
    }
  }
  update_log()->info("Firmware updater started for board {}", board_key);
  // Exit is requested before returning, so the caller sees UpdaterStarted while the app is already
  // shutting down.
  dependencies_.request_exit(0);
  return FirmwareCheckOutcome::UpdaterStarted;
}

FirmwareCheck make_firmware_check(shell::App& app, board::ResourceResolver resolve,
                                  board::HidTransport* transport) {
  FirmwareCheck::Dependencies dependencies;
  dependencies.resolve = std::move(resolve);
  // Both lambdas capture the app by reference, so the app must outlive the check.
  dependencies.request_exit = [&app](int code) { app.exit(code); };
  dependencies.open_attempts = [&app] { return app.stores().open(kUpdateAttemptsFile); };
  dependencies.transport = transport;
  dependencies.clock = &app.clock();
  FirmwareCheck::Options options;
  options.backend = server_models::BackendSettings::from_environment();
  // The cooldown is read from the environment once, when the check is made.
  options.cooldown = cooldown_from_environment();
  return FirmwareCheck(std::move(dependencies), std::move(options));
}

}  // namespace devices
