/*
 * Converts between UTF-8 text and std::filesystem::path in the native encoding, choosing UTF-16 or
 * bytes by the size of path::value_type. The strict conversions give nullopt for invalid UTF-8 or
 * unpaired surrogates. lossy_path_from_utf8 instead repairs bad sequences before converting.
 */
#include "support/path_text.hpp"

#include "support/utf8.hpp"

namespace support {
namespace {

namespace fs = std::filesystem;

// Only the branch of the system's native character type is instantiated.
template <class Char>
std::optional<fs::path> native_path_of(std::string_view text) {
  // A two-byte native character means UTF-16 names; otherwise the bytes are copied once they are
  // validated.
  if constexpr (sizeof(Char) == sizeof(char16_t)) {
    const auto wide = utf8_to_utf16(text);
    if (!wide) {
      return std::nullopt;
    }
    return fs::path(std::basic_string<Char>(wide->begin(), wide->end()));
  } else {
    if (!is_valid_utf8(text)) {
      return std::nullopt;
    }
    return fs::path(std::basic_string<Char>(text.begin(), text.end()));
  }
}

template <class Char>
std::optional<std::string> utf8_of_native(std::basic_string_view<Char> native) {
  // Unpaired surrogates make utf16_to_utf8 return nullopt, which is passed on unchanged.
  if constexpr (sizeof(Char) == sizeof(char16_t)) {
    return utf16_to_utf8(std::u16string(native.begin(), native.end()));
  } else {
    const std::string_view bytes(native.data(), native.size());
    if (!is_valid_utf8(bytes)) {
      return std::nullopt;
    }
    return std::string(bytes);
  }
}

}  // namespace

std::optional<fs::path> path_from_utf8(std::string_view text) {
  return native_path_of<fs::path::value_type>(text);
}

fs::path lossy_path_from_utf8(std::string_view text) {
  if (auto path = path_from_utf8(text)) {
    return *path;
  }
  // The strict conversion failed, so broken sequences become U+FFFD; the repaired text contains
  // only well-formed sequences.
  std::string valid;
  append_lossy_utf8(valid, text);
  // The empty path is returned only if the repaired text still fails to convert.
  return path_from_utf8(valid).value_or(fs::path());
}

std::optional<std::string> path_to_utf8(const fs::path& path) {
  return utf8_of_native(std::basic_string_view<fs::path::value_type>(path.native()));
}

}  // namespace support
