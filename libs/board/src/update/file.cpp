/*
 * Reads firmware image files and decodes their fixed-size header. read_firmware_image resolves a
 * relative path, reads the file under a size cap, then parses the header. It returns only the
 * resolved path and the header's version; the bytes read are not kept. Each failure is a text
 * prefixed with the stage that failed.
 */
#include "board/update/file.hpp"

#include "support/file_read.hpp"

namespace board {
namespace {

// Reads a little-endian 32-bit value; for example bytes 78 56 34 12 give 0x12345678. The caller
// must ensure that at+3 is in range.
std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

}  // namespace

const char* to_string(FirmwareImageType type) {
  switch (type) {
    case FirmwareImageType::FPGA:
      return "FPGA";
    case FirmwareImageType::MCU:
      return "MCU";
    case FirmwareImageType::UNKNOWN:
      break;
  }
  return "UNKNOWN";
}

const char* to_string(McuDestination destination) {
  return destination == McuDestination::BACKUP ? "BACKUP" : "MAIN";
}

support::Result<FirmwareHeader, std::string> parse_firmware_header(std::span<const std::uint8_t> bytes) {
  // The size is checked first, so a short input fails before le32 reads past its end.
  if (bytes.size() < kFirmwareHeaderSize || le32(bytes, 0) != kFirmwareMagic) {
    return support::fail(std::string("invalid file"));
  }
  FirmwareHeader header;
  header.magic = le32(bytes, 0);
  header.reserved_4 = le32(bytes, 4);
  header.image_flags = bytes[8];
  header.reserved_9 = {bytes[9], bytes[10], bytes[11]};
  // The low two flag bits give the type: 1 is FPGA, 2 is MCU, and 0 or 3 is UNKNOWN. Bit 2 selects
  // BACKUP and bit 4 marks the image encrypted; both are read whatever the type.
  switch (header.image_flags & 0x03) {
    case 1:
      header.image_type = FirmwareImageType::FPGA;
      break;
    case 2:
      header.image_type = FirmwareImageType::MCU;
      break;
    default:
      header.image_type = FirmwareImageType::UNKNOWN;
  }
  header.destination = (header.image_flags & 0x04) != 0 ? McuDestination::BACKUP : McuDestination::MAIN;
  header.encrypted = (header.image_flags & 0x10) != 0;
  // Bytes 12-14 are the version and byte 15 the target board code; bytes 16-27 are not decoded.
  header.firmware_version = FirmwareVersion{bytes[12], bytes[13], bytes[14]};
  header.target_board_type = bytes[15];
  header.reserved_28 = le32(bytes, 28);
  return header;
}

support::Result<std::vector<std::uint8_t>, std::string> read_file_bytes(const std::filesystem::path& path) {
  // Files over kMaxFirmwareImageBytes fail here, and the error's cause text becomes the message.
  auto bytes = support::read_regular_file(path, kMaxFirmwareImageBytes);
  if (!bytes) {
    return support::fail(std::move(bytes.error().cause));
  }
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

support::Result<FirmwareImage, std::string> read_firmware_image(const ResourceResolver& resolve,
                                                                std::string_view relative_path) {
  auto path = resolve(relative_path);
  if (!path) {
    return support::fail(std::move(path.error()));
  }
  const auto bytes = read_file_bytes(*path);
  if (!bytes) {
    return support::fail("Error: read file error " + bytes.error());
  }
  const auto header = parse_firmware_header(*bytes);
  if (!header) {
    return support::fail("Error: read header file error " + header.error());
  }
  // The resolved path, not the bytes read, goes into the image, so the file is read again later if
  // its contents are needed.
  return FirmwareImage{std::move(*path), header->firmware_version};
}

}  // namespace board
