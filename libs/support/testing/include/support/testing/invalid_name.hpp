#pragma once
// A file name that is not valid Unicode in the system's own terms: an unpaired surrogate on Windows
// (NTFS holds one; Wine refuses to create it), bytes that are not UTF-8 elsewhere. Built from the
// native string, so no conversion of the standard library sees it.
#include <filesystem>
#include <string>

namespace support::testing {

template <class Char = std::filesystem::path::value_type>
std::filesystem::path name_not_valid_unicode() {
  if constexpr (sizeof(Char) == sizeof(char16_t)) {
    return std::filesystem::path(std::basic_string<Char>{Char('L'), Char(0xD800), Char('U')});
  } else {
    return std::filesystem::path(std::basic_string<Char>{Char('L'), Char(0xFF), Char('U')});
  }
}

}  // namespace support::testing
