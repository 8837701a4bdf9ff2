#pragma once
// The updater's command line and managed state.
//
// Options are matched exactly (case and length); a matching option always takes the next argument
// as its value, whatever it looks like. A repeated option keeps its last value; an option that is
// the last argument leaves its field absent. Everything else is skipped. Values are not checked.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "board/update/file.hpp"
#include "support/result.hpp"

namespace updater {

struct UpdaterOptions {
  std::optional<std::string> server_url;         // --server-url
  std::optional<std::filesystem::path> parent;   // --parent
  std::optional<std::filesystem::path> qvx_mcu;  // --qvx-mcu
  std::optional<std::filesystem::path> qvx_mcu_bk;
  std::optional<std::filesystem::path> qvx_fpga;
  std::optional<std::filesystem::path> vz_mcu;
  std::optional<std::filesystem::path> vz_mcu_bk;

  friend bool operator==(const UpdaterOptions&, const UpdaterOptions&) = default;
};

// The command line: the options above plus this build's own switches, which take no value
// ("--headless": JSON lines on standard input and output instead of a window; "--automation").
struct CommandLine {
  UpdaterOptions options;
  bool headless = false;
  bool automation = false;
};

// `arguments` (UTF-8) begins with the program's own path; path values keep every character.
CommandLine parse_updater_args(std::span<const std::string> arguments);

// Resource-relative paths of the default images, in the order qvx_mcu, qvx_mcu_bk, qvx_fpga,
// vz_mcu, vz_mcu_bk.
inline constexpr std::string_view kResourceImagePaths[5] = {
    "qvx/firmware_mcu.bin", "qvx/firmware_mcu_bkup.bin", "qvx/firmware_fpga.bin", "vz/firmware_mcu.bin",
    "vz/firmware_mcu_bkup.bin"};

// Without `parent`, the five image fields become the resolved resource paths (whatever the command
// line said); with it they stay as given. Fails with the resolver's error.
support::Result<void, std::string> apply_resource_defaults(UpdaterOptions& options,
                                                           const board::ResourceResolver& resolve);

// Joins a relative path to `folder` without checking that the file exists.
board::ResourceResolver folder_resolver(std::filesystem::path folder);

// `running`: set while an update runs. do_update sets it by an atomic swap; the worker clears it at
// the end. `board_in_use`: set while the run may still write to the board, from do_update until the
// protocol lets go of the board to report the outcome to the backend (and again for the next image):
// only then could closing leave the board half flashed, so only then are `close` and closing the
// window held back. A run that is only reporting ends with the process.
struct UpdateState {
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> board_in_use = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace updater
