#pragma once
// The header of a firmware image file (all numbers little-endian):
//   0  u32  magic 0xDEADCAFE          12  3 bytes  image version (major, minor, build)
//   4  u32  kept, not interpreted     15  u8   target board type code (0: not stated)
//   8  u8   flags: bits 0-1 type (1 FPGA, 2 MCU), bit 2 backup destination, bit 4 encrypted
//   9  3 bytes kept, not interpreted  16..27 not read;  28 u32 kept, not interpreted
// The header is part of the image: a transfer sends the whole file from offset 0.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/types.hpp"
#include "support/result.hpp"

namespace board {

inline constexpr std::uint32_t kFirmwareMagic = 0xDEADCAFE;
inline constexpr std::size_t kFirmwareHeaderSize = 32;

enum class FirmwareImageType : std::uint8_t { FPGA, MCU, UNKNOWN };
enum class McuDestination : std::uint8_t { MAIN, BACKUP };

const char* to_string(FirmwareImageType type);      // "FPGA", "MCU", "UNKNOWN"
const char* to_string(McuDestination destination);  // "MAIN", "BACKUP"

struct FirmwareHeader {
  std::uint32_t magic = 0;
  std::uint32_t reserved_4 = 0;
  std::uint8_t image_flags = 0;  // offset 8, as stored
  std::array<std::uint8_t, 3> reserved_9{};
  FirmwareImageType image_type = FirmwareImageType::UNKNOWN;  // bits 0-1 of image_flags
  McuDestination destination = McuDestination::MAIN;          // bit 2, derived for every image
  bool encrypted = false;                                     // bit 4
  FirmwareVersion firmware_version;
  std::uint8_t target_board_type = 0;
  std::uint32_t reserved_28 = 0;

  friend bool operator==(const FirmwareHeader&, const FirmwareHeader&) = default;
};

// Fails with "invalid file" when the bytes are fewer than 32 or the magic is wrong. Pure.
support::Result<FirmwareHeader, std::string> parse_firmware_header(std::span<const std::uint8_t> bytes);

// Turns a path relative to the resource folder into an absolute one, or the resolver's error text.
using ResourceResolver = std::function<support::Result<std::filesystem::path, std::string>(std::string_view)>;

struct FirmwareImage {
  std::filesystem::path path;
  FirmwareVersion version;
};

// Resolves `relative_path`, reads the whole file and parses its header. Error texts: the
// resolver's own; "Error: read file error <system text>"; "Error: read header file error invalid file".
support::Result<FirmwareImage, std::string> read_firmware_image(const ResourceResolver& resolve,
                                                                std::string_view relative_path);

// Far above any image the board takes (its flash), far below what a machine holds.
inline constexpr std::uintmax_t kMaxFirmwareImageBytes = 64 * 1024 * 1024;

// The whole file when it is a regular file of at most kMaxFirmwareImageBytes (images are named on
// the updater's command line and lie in folders the user can change), or the cause: the system's
// text ("No such file or directory", ...), "a FIFO, not a regular file", "more than N bytes", ...
support::Result<std::vector<std::uint8_t>, std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace board
