/*
 * Formats floats and doubles as their shortest round-trip decimal text, and writes and parses
 * unsigned 128-bit integers. append_shortest_impl takes std::to_chars scientific output, splits
 * the digits from the exponent, and then places the decimal point itself. NaN, infinities and
 * signed zero get fixed spellings first.
 */
#include "support/json_number.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace support::json {
namespace {

// Lays out the shortest round-trip digits the way log readers expect them: plain decimals for
// everyday magnitudes, an exponent only for very large or very small ones.
template <class F>
void append_shortest_impl(std::string& out, F value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char buffer[64];
  // Scientific format without a precision gives the shortest digits that read back to the same
  // value.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  if (scientific.front() == '-') {
    out += '-';
    scientific.remove_prefix(1);
  }
  const std::size_t e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  std::string_view exponent_text = scientific.substr(e + 1);
  const bool negative_exponent = exponent_text.front() == '-';
  if (exponent_text.front() == '-' || exponent_text.front() == '+') {
    exponent_text.remove_prefix(1);
  }
  int exponent = 0;
  // The sign was stripped above because it is applied by hand.
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  if (negative_exponent) {
    exponent = -exponent;
  }
  char digits[32];
  std::size_t count = 0;
  for (char c : mantissa) {
    if (c != '.') {
      digits[count++] = c;
    }
  }
  const std::string_view all(digits, count);

  // Positional form: 1234.5 ("1.2345e+03") gives digits 12345, exponent 3, so "1234.5"; 100 gives
  // "1" plus "00" plus ".0"; 0.00012 (exponent −4) gives "0.00012".
  if (exponent >= -4 && exponent < 16) {
    if (exponent >= 0) {
      const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
      if (count <= integer_digits) {
        out += all;
        out.append(integer_digits - count, '0');
        out += ".0";
      } else {
        out += all.substr(0, integer_digits);
        out += '.';
        out += all.substr(integer_digits);
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += all;
    }
    return;
  }
  // Exponent form drops to_chars' plus sign and padding: 1.5e-7 gives "1.5e-7" and 1e20 gives
  // "1e20".
  out += all.front();
  if (count > 1) {
    out += '.';
    out += all.substr(1);
  }
  out += 'e';
  out += std::to_string(exponent);
}

}  // namespace

void append_shortest(std::string& out, float value) {
  append_shortest_impl(out, value);
}
void append_shortest(std::string& out, double value) {
  append_shortest_impl(out, value);
}

void append_uint128(std::string& out, Uint128 value) {
  // 2^128 − 1 has 39 digits, so 40 bytes always fit.
  char buffer[40];
  char* p = buffer + sizeof buffer;
  // do-while so that zero still writes "0"; digits are filled from the end backwards.
  do {
    *--p = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  out.append(p, buffer + sizeof buffer);
}

std::optional<Uint128> parse_uint128(std::string_view digits) {
  // Empty text, any sign or any non-digit is refused.
  if (digits.empty()) {
    return std::nullopt;
  }
  constexpr Uint128 kMax = ~Uint128{0};
  Uint128 value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<unsigned>(c - '0');
    // value * 10 + digit fits exactly when value ≤ (kMax − digit) / 10, which is checked before
    // multiplying so it cannot wrap.
    if (value > (kMax - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace support::json
