/*
 * Appends JSON to `out_` in compact or pretty style. Each value method calls before_value, which
 * looks at the last character written to decide whether a comma and a newline with indentation
 * come first. begin_object and begin_array raise `depth_` and close lowers it, so callers must
 * pair them and write a key before each object member.
 */
#include "support/json_writer.hpp"

#include <charconv>
#include <cmath>

namespace support::json {

// Copies runs of unchanged bytes with one append each and escapes only the quote, the backslash
// and bytes below 0x20. Bytes from 0x80 up pass through unchanged.
void append_quoted(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the run of characters copied unchanged
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      continue;
    }
    out.append(value.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out.append(value.data() + plain, value.size() - plain);
  out += '"';
}

void Writer::newline_and_indent() {
  out_ += '\n';
  // Indents two spaces per open container.
  out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

// Inside a container the last character written tells where we are: just after the opening
// bracket (first element), just after a key (its value), or after a complete value (separator).
void Writer::before_value() {
  // A top-level value, or anything written while nothing follows `base_` yet, needs no separator.
  if (depth_ == 0 || out_.size() == base_) {
    return;
  }
  const char last = out_.back();
  // A value directly after its key takes no separator; in pretty style the key ends with ": ".
  if (last == ':' || (last == ' ' && style_ == Style::Pretty)) {
    return;
  }
  if (last != '{' && last != '[') {
    out_ += ',';
  }
  if (style_ == Style::Pretty) {
    newline_and_indent();
  }
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::integer(std::int64_t value) {
  before_value();
  // 24 bytes hold the longest int64, "-9223372036854775808", which has 20 characters.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void Writer::unsigned_integer(std::uint64_t value) {
  before_value();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void Writer::unsigned_integer(Uint128 value) {
  before_value();
  append_uint128(out_, value);
}

void Writer::number(float value) {
  // JSON has no form for NaN or infinity, so such values are written as null.
  if (!std::isfinite(value)) {
    null();
    return;
  }
  before_value();
  append_shortest(out_, value);
}

void Writer::number(double value) {
  if (!std::isfinite(value)) {
    null();
    return;
  }
  before_value();
  append_shortest(out_, value);
}

void Writer::string(std::string_view value) {
  before_value();
  append_quoted(out_, value);
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  ++depth_;
}

void Writer::key(std::string_view name) {
  before_value();
  append_quoted(out_, name);
  out_ += style_ == Style::Pretty ? ": " : ":";
}

void Writer::close(char bracket) {
  --depth_;
  const char last = out_.back();
  // An empty container is closed on the same line, as {} or [], even in pretty style.
  const bool empty = (bracket == '}' && last == '{') || (bracket == ']' && last == '[');
  if (!empty && style_ == Style::Pretty) {
    newline_and_indent();
  }
  out_ += bracket;
}

void Writer::end_object() {
  close('}');
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  ++depth_;
}

void Writer::end_array() {
  close(']');
}

}  // namespace support::json
