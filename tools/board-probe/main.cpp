// board-probe: opens the board once and prints what it says about itself: type, serial number,
// firmware versions and pipeline configuration. Exit code 0 when everything was read, 1 otherwise.
#include <cstdio>
#include <cstring>
#include <string>

#include "board/reports.hpp"

namespace {

// Printed in full for --help or -h, and after the error line when the first argument is anything
// else.
constexpr const char* kUsage =
    "usage: board-probe\n"
    "Prints the haptics board's identity, firmware versions and pipelines.\n"
    "Set TARVIK_LEGACY_BOARD to look for the board under product id 0x0099.\n";

// An empty optional prints "none". The string returned by to_string is a temporary that lives
// until printf returns, so its c_str stays valid for the call.
void print_version(const char* label, const std::optional<board::FirmwareVersion>& version) {
  std::printf("  %-12s %s\n", label, version ? board::to_string(*version).c_str() : "none");
}

void print_pipeline(const board::PipelineConfig& config) {
  std::printf("  %-12s %-16s intensity %3u  %5u-%5u Hz  %-8s  am %-3s %3u Hz  hash %s\n",
              board::to_string(config.pipeline_id), board::to_string(config.source_id), config.intensity,
              config.min_freq, config.max_freq, board::to_string(config.filter_type),
              config.is_am_enable ? "on" : "off", config.am_freq, board::hex_upper(config.hash_code).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Only the first argument is ever looked at. Help there exits 0, and anything else there exits
  // 2, so "board-probe -x --help" fails.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::fprintf(stderr, "board-probe: unknown argument '%s'\n%s", argv[i], kUsage);
    return 2;
  }

  // The descriptor's vendor and product ids pick the board to open and are repeated in the error
  // text. The usage text ties product id 0x0099 to TARVIK_LEGACY_BOARD.
  const auto descriptor = board::board_descriptor();
  auto device = board::open_board(descriptor);
  if (!device) {
    std::fprintf(stderr, "board-probe: open board (%04X:%04X): %s\n", descriptor.vendor_id,
                 descriptor.product_id, device.error().display_text().c_str());
    // Failing to open is the one error that goes to stderr and ends the run before anything
    // reaches stdout.
    return 1;
  }

  // A failed section prints its error to stdout and sets status to 1, but the next section still
  // runs. So both firmware and pipeline errors can show in one run.
  int status = 0;
  const auto type_code = board::board_type_code(device->board_type());
  std::printf("Board\n");
  std::printf("  %-12s %s (%u)\n", "type", board::board_type_name(type_code), type_code);
  std::printf("  %-12s %s\n", "serial", board::board_key_hex(*device).c_str());
  std::printf("  %-12s %04X:%04X\n", "usb ids", device->vendor_id(), device->product_id());

  std::printf("Firmware\n");
  if (const auto versions = board::read_firmware_versions(*device)) {
    print_version("main", versions->mcu_main);
    print_version("bootloader", versions->bootloader);
    print_version("backup", versions->mcu_backup);
    print_version("fpga", versions->fpga);
  } else {
    std::printf("  error: %s\n", versions.error().display_text().c_str());
    status = 1;
  }

  if (const auto pipelines = board::read_pipeline_configs(*device)) {
    std::printf("Pipelines (%zu)\n", pipelines->size());
    for (const auto& config : *pipelines) {
      print_pipeline(config);
    }
  } else {
    std::printf("Pipelines\n  error: %s\n", pipelines.error().display_text().c_str());
    status = 1;
  }
  return status;
}
