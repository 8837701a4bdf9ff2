#pragma once
// One-pass JSON text writer that appends to a caller-owned buffer: no document tree, no allocation
// beyond the growth of the buffer.
#include <cstdint>
#include <string>
#include <string_view>

#include "support/json_number.hpp"

namespace support::json {

enum class Style : std::uint8_t {
  // No whitespace at all.
  Compact,
  // Every member and array element on its own line, two spaces of indent per level, ": " between
  // key and value, "{}" and "[]" for empty containers, no line break after the last character.
  Pretty,
};

// Writes one JSON value (scalars, or containers opened and closed in order) to the end of `out`.
// The caller keeps the call sequence well formed: key() only directly inside an object, one value
// after each key. Separators and indentation are the writer's. Not thread-safe; cheap to create.
class Writer {
 public:
  explicit Writer(std::string& out, Style style = Style::Compact) noexcept
      : out_(out), base_(out.size()), style_(style) {}

  void null();
  void boolean(bool value);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  // All digits, never quoted or in exponent form.
  void unsigned_integer(Uint128 value);
  // Shortest round-trip text at the value's own width, integral values with ".0"; NaN and
  // infinities are written as null.
  void number(float value);
  void number(double value);
  // A JSON string; `value` must be UTF-8. Quotes, backslashes and control characters are escaped.
  void string(std::string_view value);

  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

  [[nodiscard]] std::string& output() noexcept { return out_; }
  [[nodiscard]] Style style() const noexcept { return style_; }

 private:
  // Writes the separator and line break that precede the next key or value.
  void before_value();
  void close(char bracket);
  void newline_and_indent();

  std::string& out_;
  std::size_t base_;  // where this writer's value begins in out_
  int depth_ = 0;
  Style style_;
};

// Appends `value` as a JSON string literal (with quotes) to `out`.
void append_quoted(std::string& out, std::string_view value);

}  // namespace support::json
