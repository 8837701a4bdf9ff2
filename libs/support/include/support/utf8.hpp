#pragma once
// Strict UTF-8 checks of outside text: overlong forms, surrogates (U+D800..U+DFFF), code points above
// U+10FFFF and sequences cut off by the end of the input are all errors.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace support {

// Where and how a text stops being UTF-8.
struct Utf8Error {
  std::size_t valid_up_to = 0;  // index of the first byte of the offending sequence
  // Bytes of that sequence to skip past it (1 to 3: its lead and the continuation bytes that fitted);
  // nothing when the input ends inside a sequence that was well-formed so far.
  std::optional<std::size_t> error_length;
  friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

// The first error of `bytes`; nothing for valid UTF-8.
[[nodiscard]] std::optional<Utf8Error> find_utf8_error(std::string_view bytes);

[[nodiscard]] inline bool is_valid_utf8(std::string_view bytes) {
  return !find_utf8_error(bytes).has_value();
}

// Appends `bytes` to `out`, each ill-formed sequence (an error's length of bytes, or the cut-off rest)
// replaced by U+FFFD.
void append_lossy_utf8(std::string& out, std::string_view bytes);

// The code point of the sequence at `at`, moving `at` past it; an ill-formed sequence gives U+FFFD and
// is skipped as append_lossy_utf8 skips it. `at` must be below bytes.size().
char32_t next_code_point(std::string_view bytes, std::size_t& at);

// Appends the UTF-8 form of the code point `code` (at most U+10FFFF; surrogates are the caller's to
// refuse).
void append_utf8(std::string& out, char32_t code);

// The UTF-8 text of a path for messages, never failing: what is not text in the native name (bytes
// that are no UTF-8 on POSIX, lone surrogates on Windows) becomes U+FFFD.
std::string lossy_path_text(const std::filesystem::path& path);

// UTF-8 to UTF-16 (the wide names of Windows); nothing for text that is not valid UTF-8.
[[nodiscard]] std::optional<std::u16string> utf8_to_utf16(std::string_view bytes);

// UTF-16 to UTF-8; nothing for text holding an unpaired surrogate.
[[nodiscard]] std::optional<std::string> utf16_to_utf8(std::u16string_view text);

}  // namespace support
