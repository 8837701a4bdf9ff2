// The programs' icon: the pixels the shell gets, and the Windows icon files the programs' resources
// include, which must hold the same drawing at the sizes each program's resource lists.
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_icon/app_icon.hpp"

namespace {

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty vector, which the size assertion that follows
  // catches.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Little-endian, as the ICO header and directory store their fields.
std::uint32_t u16le(const std::uint8_t* p) {
  return p[0] | (p[1] << 8);
}
std::uint32_t u32le(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}
// Big-endian, as PNG chunk lengths and IHDR dimensions are stored.
std::uint32_t u32be(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

struct Png {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// An 8-bit RGBA PNG as the icon's drawing writes it (rows unfiltered); fails the test otherwise.
Png decode_png(const std::uint8_t* data, std::size_t size) {
  Png png;
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  EXPECT_TRUE(size > 8 && std::equal(kSignature, kSignature + 8, data)) << "a PNG signature";
  std::vector<std::uint8_t> compressed;
  // Each chunk is a 4-byte length, 4-byte type, the data and a 4-byte CRC, hence 12 + length; the
  // walk stops when fewer than 12 bytes remain, and CRCs are not checked.
  for (std::size_t at = 8; at + 12 <= size;) {
    const std::uint32_t length = u32be(data + at);
    const std::string type(reinterpret_cast<const char*>(data + at + 4), 4);
    const auto* body = data + at + 8;
    if (type == "IHDR") {
      png.width = u32be(body);
      png.height = u32be(body + 4);
      EXPECT_EQ(body[8], 8) << "8 bits a channel";
      EXPECT_EQ(body[9], 6) << "RGBA";
    } else if (type == "IDAT") {
      // Data of all IDAT chunks is joined, since together they form one zlib stream.
      compressed.insert(compressed.end(), body, body + length);
    }
    at += 12 + length;
  }
  // Each row is a filter byte then width * 4 RGBA bytes; e.g. 16 pixels gives 65 bytes a row.
  const std::size_t stride = std::size_t{png.width} * 4 + 1;
  std::vector<std::uint8_t> rows(stride * png.height);
  uLongf rows_size = rows.size();
  // Decompression must succeed and fill exactly the expected rows, no fewer.
  EXPECT_EQ(uncompress(rows.data(), &rows_size, compressed.data(), compressed.size()), Z_OK);
  EXPECT_EQ(rows_size, rows.size());
  for (std::uint32_t y = 0; y < png.height; ++y) {
    // Filter type 0 means the row's bytes are the pixels themselves, so they can be copied without
    // unfiltering.
    EXPECT_EQ(rows[y * stride], 0) << "row " << y << " unfiltered";
    png.rgba.insert(png.rgba.end(), rows.begin() + y * stride + 1, rows.begin() + (y + 1) * stride);
  }
  return png;
}

TEST(AppIconTest, EachCarriedSizeComesWithTheOthersAndIsTransparentAtTheCornersOnly) {
  for (const auto size : app_icon::kSizes) {
    const auto icon = app_icon::icon(size);
    ASSERT_EQ(icon.width, size);
    ASSERT_EQ(icon.height, size);
    // Four bytes a pixel, width by height.
    ASSERT_EQ(icon.rgba.size(), std::size_t{size} * size * 4);
    std::vector<std::uint32_t> others;
    for (const auto& other : icon.sizes) {
      EXPECT_EQ(other.rgba.size(), std::size_t{other.width} * other.height * 4);
      EXPECT_TRUE(other.sizes.empty());
      others.push_back(other.width);
    }
    std::vector<std::uint32_t> expected;
    for (const auto s : app_icon::kSizes) {
      if (s != size) {
        expected.push_back(s);
      }
    }
    EXPECT_EQ(others, expected) << size;
    // Alpha is the fourth byte of the pixel at row-major index y * size + x.
    const auto alpha = [&](std::uint32_t x, std::uint32_t y) { return icon.rgba[(y * size + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0) << "rounded corner, " << size;
    EXPECT_EQ(alpha(size - 1, size - 1), 0) << "rounded corner, " << size;
    EXPECT_EQ(alpha(size / 2, size / 2), 255) << "opaque inside, " << size;
    // The middle of the top row is opaque, so transparency is limited to the rounded corners.
    EXPECT_EQ(alpha(size / 2, 0), 255) << "the tile reaches the edge, " << size;
  }
  // 20 is not among kSizes.
  EXPECT_EQ(app_icon::icon(20).width, 0u) << "no such size";
}

struct IcoCase {
  const char* file;
  std::vector<std::uint32_t> sizes;  // in the directory's order
};

TEST(AppIconTest, TheProgramsIconFilesHoldTheSameDrawingAtTheirListedSizes) {
  const IcoCase cases[] = {
      {"apps/rigtremor/src/app/src/os/win32/rigtremor.ico", {16, 32, 48, 256}},
      {"apps/tarvik-firmware-updater/src/os/win32/updater.ico", {32, 16, 24, 48, 64, 256}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto ico = read_file(std::filesystem::path(RT_SOURCE_DIR) / c.file);
    ASSERT_GE(ico.size(), 6u);
    // Header fields after the reserved word: type 1 marks an icon file, then the image count.
    ASSERT_EQ(u16le(&ico[2]), 1u) << "an icon file";
    ASSERT_EQ(u16le(&ico[4]), c.sizes.size());
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      // Directory entries are 16 bytes each, following the 6-byte header.
      const auto* entry = &ico[6 + 16 * i];
      const std::uint32_t size = c.sizes[i];
      // A width or height byte of 0 stands for 256.
      EXPECT_EQ(entry[0], size == 256 ? 0 : size);
      EXPECT_EQ(entry[1], size == 256 ? 0 : size);
      EXPECT_EQ(u16le(entry + 6), 32u) << "32 bits per pixel";
      const auto bytes = u32le(entry + 8);
      const auto offset = u32le(entry + 12);
      ASSERT_LE(std::size_t{offset} + bytes, ico.size());
      const auto png = decode_png(&ico[offset], bytes);
      EXPECT_EQ(png.width, size);
      EXPECT_EQ(png.height, size);
      // Only sizes the library carries are compared pixel for pixel; the files' other sizes are
      // checked for dimensions only.
      for (const auto carried : app_icon::kSizes) {
        if (carried == size) {
          EXPECT_EQ(png.rgba, app_icon::icon(size).rgba) << "the window's pixels at " << size;
        }
      }
    }
  }
}

}  // namespace
