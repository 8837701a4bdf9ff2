#include "gamelink/cp1252.hpp"

#include <array>
#include <cstdint>

namespace gamelink {

namespace {

// Code point of every Windows-1252 byte. 0x00-0x7F and 0xA0-0xFF are the same code point; 0x80-0x9F
// follow the code page, its five undefined bytes map to a space.
constexpr std::array<char16_t, 256> make_table() {
  std::array<char16_t, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = static_cast<char16_t>(i);
  }
  constexpr std::array<char16_t, 32> k80To9F = {
      u'\u20AC', u' ',      u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',  // 80-87
      u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u' ',      u'\u017D', u' ',       // 88-8F
      u' ',      u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',  // 90-97
      u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', u' ',      u'\u017E', u'\u0178',  // 98-9F
  };
  for (std::size_t i = 0; i < k80To9F.size(); ++i) {
    table[0x80 + i] = k80To9F[i];
  }
  return table;
}

constexpr std::array<char16_t, 256> kTable = make_table();

// Every table entry lies outside the surrogate range, so each one is a code point on its own.
void append_utf8(std::string& out, char16_t unit) {
  const auto code = static_cast<std::uint32_t>(unit);
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

std::string decode_cp1252(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const unsigned char byte : bytes) {
    if (byte == 0) {
      break;
    }
    append_utf8(out, kTable[byte]);
  }
  return out;
}

std::string decode_cp1252(std::span<const std::byte> bytes) {
  return decode_cp1252(
      std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::string decode_cp1252(std::span<const char> bytes) {
  return decode_cp1252(
      std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

}  // namespace gamelink
