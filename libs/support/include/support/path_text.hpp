#pragma once
// Paths to and from UTF-8 text without the standard library's own conversions, which throw on text
// they cannot convert (MinGW's run-time: "filesystem error: Cannot convert character sequence").
// Windows names are UTF-16 and may hold unpaired surrogates; POSIX names are bytes, read as UTF-8.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace support {

// The path named by UTF-8 `text`; nothing when it is not valid UTF-8.
[[nodiscard]] std::optional<std::filesystem::path> path_from_utf8(std::string_view text);

// The path named by UTF-8 `text`, never failing: each ill-formed sequence becomes U+FFFD (for text
// that is UTF-8 by contract, such as a JSON string or the program's own converted arguments).
[[nodiscard]] std::filesystem::path lossy_path_from_utf8(std::string_view text);

// The UTF-8 text of `path`; nothing when its native name is not valid Unicode (an unpaired surrogate
// on Windows, bytes that are not UTF-8 elsewhere).
[[nodiscard]] std::optional<std::string> path_to_utf8(const std::filesystem::path& path);

}  // namespace support
