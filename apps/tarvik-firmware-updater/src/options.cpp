/*
 * Turns the argument list into options, and fills default image paths from the application's
 * resources. Path options are driven by a table: each entry pairs an option name with a pointer to
 * the field it sets, so adding a path option takes one table line. apply_resource_defaults runs
 * after parsing and relies on kImageFields and kResourceImagePaths listing the five images in the
 * same order.
 */
#include "updater/options.hpp"

#include <array>
#include <utility>

#include "platform/arguments.hpp"

namespace updater {
namespace {

using PathField = std::optional<std::filesystem::path> UpdaterOptions::*;

struct PathOption {
  std::string_view name;
  PathField field;
};

constexpr std::array kPathOptions = {
    PathOption{"--parent", &UpdaterOptions::parent},
    PathOption{"--qvx-mcu", &UpdaterOptions::qvx_mcu},
    PathOption{"--qvx-mcu-bk", &UpdaterOptions::qvx_mcu_bk},
    PathOption{"--qvx-fpga", &UpdaterOptions::qvx_fpga},
    PathOption{"--vz-mcu", &UpdaterOptions::vz_mcu},
    PathOption{"--vz-mcu-bk", &UpdaterOptions::vz_mcu_bk},
};

constexpr std::array<PathField, 5> kImageFields = {&UpdaterOptions::qvx_mcu, &UpdaterOptions::qvx_mcu_bk,
                                                   &UpdaterOptions::qvx_fpga, &UpdaterOptions::vz_mcu,
                                                   &UpdaterOptions::vz_mcu_bk};

}  // namespace

CommandLine parse_updater_args(std::span<const std::string> arguments) {
  CommandLine line;
  UpdaterOptions& options = line.options;
  // Scanning starts at index 0, so the program's own path is compared too; it is skipped like any
  // unmatched argument.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool has_value = i + 1 < arguments.size();
    // --server-url is handled on its own because its field holds a string, not a path.
    if (argument == "--server-url") {
      options.server_url = has_value ? std::optional<std::string>(arguments[i + 1]) : std::nullopt;
      // Skips the value. When the option was the last argument, i passes the end and the loop
      // stops.
      ++i;
      continue;
    }
    bool matched = false;
    for (const auto& option : kPathOptions) {
      if (argument == option.name) {
        // The value is taken without being looked at. Example: prog --qvx-mcu --headless sets
        // qvx_mcu to the path "--headless" and leaves headless false.
        options.*option.field =
            has_value ? std::optional<std::filesystem::path>(platform::path_from_utf8(arguments[i + 1]))
                      : std::nullopt;
        ++i;
        matched = true;
        break;
      }
    }
    if (matched) {
      continue;
    }
    if (argument == "--headless") {
      line.headless = true;
    } else if (argument == "--automation") {
      line.automation = true;
    }
  }
  return line;
}

support::Result<void, std::string> apply_resource_defaults(UpdaterOptions& options,
                                                           const board::ResourceResolver& resolve) {
  if (options.parent) {
    return {};
  }
  // All five paths are resolved before any field changes, so a resolver failure leaves the options
  // as they were.
  std::array<std::filesystem::path, 5> resolved;
  for (std::size_t i = 0; i < kImageFields.size(); ++i) {
    auto path = resolve(kResourceImagePaths[i]);
    if (!path) {
      return support::fail(std::move(path.error()));
    }
    resolved[i] = std::move(*path);
  }
  for (std::size_t i = 0; i < kImageFields.size(); ++i) {
    options.*kImageFields[i] = std::move(resolved[i]);
  }
  return {};
}

board::ResourceResolver folder_resolver(std::filesystem::path folder) {
  return [folder = std::move(folder)](
             std::string_view relative) -> support::Result<std::filesystem::path, std::string> {
    // Always succeeds, because the path is only joined: folder /opt/r with "qvx/firmware_mcu.bin"
    // gives /opt/r/qvx/firmware_mcu.bin.
    return folder / std::filesystem::path(relative);
  };
}

}  // namespace updater
