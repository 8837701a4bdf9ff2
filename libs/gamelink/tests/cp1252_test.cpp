#include "gamelink/cp1252.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace gamelink {
namespace {

std::string decode(std::initializer_list<unsigned char> bytes) {
  const std::vector<unsigned char> data(bytes);
  return decode_cp1252(std::span<const unsigned char>(data));
}

TEST(DecodeCp1252, EuroUndefinedByteAndAscii) {
  EXPECT_EQ(decode({0x80, 0x81, 0x41}), "\xE2\x82\xAC A");  // "€ A"
}

TEST(DecodeCp1252, StopsAtTheFirstZeroByte) {
  EXPECT_EQ(decode({'A', 'B', 0x00, 'C', 'D'}), "AB");
  EXPECT_EQ(decode({0x00, 'A'}), "");
  // A fixed-size name field as games publish it: text, then zero padding.
  const char field[16] = "Spa";
  EXPECT_EQ(decode_cp1252(std::span<const char>(field)), "Spa");
}

TEST(DecodeCp1252, EmptyRangeGivesEmptyText) {
  EXPECT_EQ(decode_cp1252(std::span<const std::byte>()), "");
}

TEST(DecodeCp1252, TheFiveUndefinedBytesBecomeSpaces) {
  EXPECT_EQ(decode({0x81, 0x8D, 0x8F, 0x90, 0x9D}), "     ");
}

TEST(DecodeCp1252, MapsTheCodePage) {
  struct Case {
    unsigned char byte;
    const char* utf8;
  };
  const Case cases[] = {
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x82, "\xE2\x80\x9A"},  // U+201A
      {0x83, "\xC6\x92"},      // U+0192
      {0x8A, "\xC5\xA0"},      // U+0160
      {0x8C, "\xC5\x92"},      // U+0152
      {0x8E, "\xC5\xBD"},      // U+017D
      {0x91, "\xE2\x80\x98"},  // U+2018
      {0x96, "\xE2\x80\x93"},  // U+2013
      {0x99, "\xE2\x84\xA2"},  // U+2122
      {0x9C, "\xC5\x93"},      // U+0153
      {0x9F, "\xC5\xB8"},      // U+0178
      {0xA0, "\xC2\xA0"},      // U+00A0
      {0xE9, "\xC3\xA9"},      // U+00E9
      {0xFF, "\xC3\xBF"},      // U+00FF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode({c.byte}), c.utf8) << "byte 0x" << std::hex << int{c.byte};
  }
}

TEST(DecodeCp1252, EveryNonZeroByteDecodesToExactlyOneCodePoint) {
  for (int byte = 1; byte < 256; ++byte) {
    const std::string text = decode({static_cast<unsigned char>(byte)});
    ASSERT_FALSE(text.empty()) << byte;
    // The first byte's lead bits say how many bytes one UTF-8 code point takes.
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t expected = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
    EXPECT_EQ(text.size(), expected) << byte;
  }
}

}  // namespace
}  // namespace gamelink
