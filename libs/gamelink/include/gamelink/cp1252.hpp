#pragma once
// Windows-1252 texts as some games publish them.
#include <cstddef>
#include <span>
#include <string>

namespace gamelink {

// Decodes the bytes up to, not including, the first zero byte (all of them when there is none) from
// Windows-1252 into UTF-8. The five bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) become spaces. Every byte maps to a code point, so decoding cannot fail.
std::string decode_cp1252(std::span<const std::byte> bytes);
std::string decode_cp1252(std::span<const char> bytes);
std::string decode_cp1252(std::span<const unsigned char> bytes);

}  // namespace gamelink
