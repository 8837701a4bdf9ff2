#pragma once
// Number texts shared by the JSON codec and by log texts: shortest round-trip floats and 128-bit
// unsigned integers.
#include <optional>
#include <string>
#include <string_view>

namespace support {

// 128-bit unsigned integer (time stamps in milliseconds may exceed 64 bits in stored files).
__extension__ typedef unsigned __int128 Uint128;

namespace json {

// Appends the shortest decimal text that reads back to the same value at the value's own width (a
// float is formatted as a 32-bit value, never widened first). Integral values keep ".0" ("3.0");
// magnitudes below 1e-4 or from 1e16 on use an exponent ("1e20", "1.5e-7"). Non-finite values are
// written "NaN", "inf" and "-inf" (log texts); JSON writers turn them into null before calling this.
void append_shortest(std::string& out, float value);
void append_shortest(std::string& out, double value);

// Appends all decimal digits of `value`.
void append_uint128(std::string& out, Uint128 value);

// Parses decimal digits only (no sign, no spaces). Empty text, any other character or a value
// beyond 128 bits gives nothing.
std::optional<Uint128> parse_uint128(std::string_view digits);

}  // namespace json
}  // namespace support
