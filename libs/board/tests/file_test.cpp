/*
 * Tests the reading of firmware image files. parse_firmware_header decodes a 32-byte little-endian
 * header, and read_firmware_image resolves a relative resource path, reads that file and returns
 * its path and version. image_header builds the header of a version 3.1.7 MCU main image with a
 * chosen flag byte. The fixture writes such bytes into a private temporary folder and gives
 * read_firmware_image a resolver over that folder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "board/update/file.hpp"

namespace board {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::StartsWith;

// The 32-byte header of an MCU main image 3.1.7 for a QVX2 board.
Bytes image_header(std::uint8_t flags = 0x02) {
  return Bytes{
      0xFE,  0xCA, 0xAD, 0xDE,                          // magic 0xDEADCAFE, little-endian
      0x01,  0x02, 0x03, 0x04,                          // kept, not interpreted
      flags,                                            // image flags
      0xA0,  0xA1, 0xA2,                                // kept, not interpreted
      0x03,  0x01, 0x07,                                // version 3.1.7
      0x07,                                             // target board type
      0,     0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0,  // not read
      0x78,  0x56, 0x34, 0x12,                          // kept, not interpreted
  };
}

// Multi-byte fields are little-endian: bytes 01 02 03 04 become reserved_4 = 0x04030201, and the
// last four bytes give reserved_28 = 0x12345678.
TEST(FirmwareHeaderTest, FieldsOfAValidHeader) {
  const auto header = parse_firmware_header(image_header());
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->magic, 0xDEADCAFEu);
  EXPECT_EQ(header->reserved_4, 0x04030201u);
  EXPECT_EQ(header->image_flags, 0x02);
  EXPECT_EQ(header->reserved_9, (std::array<std::uint8_t, 3>{0xA0, 0xA1, 0xA2}));
  EXPECT_EQ(header->image_type, FirmwareImageType::MCU);
  EXPECT_EQ(header->destination, McuDestination::MAIN);
  EXPECT_FALSE(header->encrypted);
  EXPECT_EQ(header->firmware_version, (FirmwareVersion{3, 1, 7}));
  EXPECT_EQ(header->target_board_type, 7);
  EXPECT_EQ(header->reserved_28, 0x12345678u);
}

TEST(FirmwareHeaderTest, FlagBits) {
  struct Case {
    std::uint8_t flags;
    FirmwareImageType type;
    McuDestination destination;
    bool encrypted;
  };
  // The two low bits pick the type: bit 1 alone gives MCU, bit 0 alone gives FPGA, and both or
  // neither give UNKNOWN. Bit 2 picks BACKUP, bit 4 marks encryption and the other bits are
  // ignored; e.g. 0x16 (bits 1, 2, 4) is an encrypted MCU image for the backup.
  const Case cases[] = {
      {0x02, FirmwareImageType::MCU, McuDestination::MAIN, false},
      {0x06, FirmwareImageType::MCU, McuDestination::BACKUP, false},
      {0x11, FirmwareImageType::FPGA, McuDestination::MAIN, true},
      {0x05, FirmwareImageType::FPGA, McuDestination::BACKUP, false},  // destination derived for FPGA too
      {0x00, FirmwareImageType::UNKNOWN, McuDestination::MAIN, false},
      {0x03, FirmwareImageType::UNKNOWN, McuDestination::MAIN, false},
      {0xE8 | 0x02, FirmwareImageType::MCU, McuDestination::MAIN, false},  // bits 3, 5-7 ignored
      {0x16, FirmwareImageType::MCU, McuDestination::BACKUP, true},
  };
  for (const auto& c : cases) {
    const auto header = parse_firmware_header(image_header(c.flags));
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->image_flags, c.flags);
    EXPECT_EQ(header->image_type, c.type) << int(c.flags);
    EXPECT_EQ(header->destination, c.destination) << int(c.flags);
    EXPECT_EQ(header->encrypted, c.encrypted) << int(c.flags);
  }
  EXPECT_STREQ(to_string(FirmwareImageType::FPGA), "FPGA");
  EXPECT_STREQ(to_string(FirmwareImageType::MCU), "MCU");
  EXPECT_STREQ(to_string(FirmwareImageType::UNKNOWN), "UNKNOWN");
  EXPECT_STREQ(to_string(McuDestination::MAIN), "MAIN");
  EXPECT_STREQ(to_string(McuDestination::BACKUP), "BACKUP");
}

// The header needs at least 32 bytes and the magic in little-endian order; bytes after the header
// are ignored, so a 1000-byte file parses.
TEST(FirmwareHeaderTest, ShortOrWrongMagicIsInvalid) {
  auto short_file = image_header();
  short_file.pop_back();
  auto big_endian_magic = image_header();
  // Padding to 40 bytes leaves the reversed magic as the only reason for rejection.
  big_endian_magic.resize(40, 0);
  big_endian_magic[0] = 0xDE;
  big_endian_magic[1] = 0xAD;
  big_endian_magic[2] = 0xCA;
  big_endian_magic[3] = 0xFE;
  auto longer = image_header();
  longer.resize(1000, 0x5A);
  EXPECT_EQ(parse_firmware_header(short_file).error(), "invalid file");  // 31 bytes
  EXPECT_EQ(parse_firmware_header(big_endian_magic).error(), "invalid file");
  EXPECT_EQ(parse_firmware_header(Bytes{}).error(), "invalid file");
  EXPECT_TRUE(parse_firmware_header(longer).has_value());
}

class ReadFirmwareImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Joining the random seed and the test name keeps tests and parallel runs from sharing files;
    // TearDown removes the folder.
    folder_ = std::filesystem::temp_directory_path() /
              ("board-image-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_ / "qvx");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  void write(const std::string& relative, const Bytes& bytes) {
    std::ofstream out(folder_ / relative, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  ResourceResolver resolver() {
    // Paths starting with .. are refused, and read_firmware_image must pass this error on
    // unchanged, as the last check of ErrorTexts shows.
    return [this](std::string_view relative) -> support::Result<std::filesystem::path, std::string> {
      if (relative.starts_with("..")) {
        return support::fail(std::string("path outside the resource folder"));
      }
      return folder_ / relative;
    };
  }

  std::filesystem::path folder_;
};

TEST_F(ReadFirmwareImageTest, ReturnsResolvedPathAndVersion) {
  auto bytes = image_header();
  bytes.resize(600, 0x11);
  write("qvx/firmware_mcu.bin", bytes);
  const auto image = read_firmware_image(resolver(), "qvx/firmware_mcu.bin");
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->path, folder_ / "qvx/firmware_mcu.bin");
  EXPECT_EQ(image->version, (FirmwareVersion{3, 1, 7}));
}

// Open failures get "read file error" followed by the system message, which for a directory is
// checked only by its prefix; header failures get "read header file error".
TEST_F(ReadFirmwareImageTest, ErrorTexts) {
  auto short_file = image_header();
  short_file.resize(31);
  write("qvx/short.bin", short_file);
  auto wrong = image_header();
  wrong[0] = 0;
  write("qvx/wrong.bin", wrong);
  EXPECT_EQ(read_firmware_image(resolver(), "qvx/missing.bin").error(),
            "Error: read file error No such file or directory");
  EXPECT_THAT(read_firmware_image(resolver(), "qvx").error(), StartsWith("Error: read file error "));
  EXPECT_EQ(read_firmware_image(resolver(), "qvx/short.bin").error(),
            "Error: read header file error invalid file");
  EXPECT_EQ(read_firmware_image(resolver(), "qvx/wrong.bin").error(),
            "Error: read header file error invalid file");
  EXPECT_EQ(read_firmware_image(resolver(), "../x.bin").error(), "path outside the resource folder");
}

}  // namespace
}  // namespace board
