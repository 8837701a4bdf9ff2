#include "car_state_fast_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

namespace telemetry::detail {
namespace {

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Decimal exponents are tracked exactly up to this magnitude (far beyond any finite double).
constexpr int kExponentCap = 10000;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Cursor over the text. Every step either matches and advances or fails; after a failure the
// whole read is abandoned, so no step needs to restore the position.
class Cursor {
 public:
  explicit Cursor(std::string_view text) noexcept : at_(text.data()), end_(text.data() + text.size()) {}

  [[nodiscard]] bool at_end() const noexcept { return at_ == end_; }

  bool literal(std::string_view expected) noexcept {
    if (static_cast<std::size_t>(end_ - at_) < expected.size() ||
        std::memcmp(at_, expected.data(), expected.size()) != 0) {
      return false;
    }
    at_ += expected.size();
    return true;
  }

  bool null() noexcept { return literal("null"); }

  bool boolean(bool& value) noexcept {
    if (literal("true")) {
      value = true;
      return true;
    }
    if (literal("false")) {
      value = false;
      return true;
    }
    return false;
  }

  // f64: a JSON number with fraction or exponent, correctly rounded as the tokenizer reads it.
  // Integer texts are left to the codec ("-0" reads as +0 there).
  bool f64(double& value) noexcept {
    const char* const begin = at_;
    Decimal decimal;
    if (!float_syntax(decimal)) {
      return false;
    }
    // Exact fast case: a mantissa of at most 53 bits times or over an exact power of ten is one
    // correctly rounded operation, the same double as any correct decimal reading.
    if (decimal.exact && decimal.mantissa <= (std::uint64_t{1} << 53) && decimal.exponent >= -22 &&
        decimal.exponent <= 22) {
      const auto m = static_cast<double>(decimal.mantissa);
      const double magnitude =
          decimal.exponent >= 0 ? m * kPowersOfTen[decimal.exponent] : m / kPowersOfTen[-decimal.exponent];
      value = decimal.negative ? -magnitude : magnitude;
      return true;
    }
    const auto [ptr, ec] = std::from_chars(begin, at_, value);
    return ec == std::errc() && ptr == at_;
  }

  // f32: the codec reads the number as a double and then narrows it, so do the same (reading
  // straight into a float can round differently for texts near a midpoint of two floats).
  bool f32(float& value) noexcept {
    double wide = 0;
    if (!f64(wide)) {
      return false;
    }
    value = static_cast<float>(wide);
    return std::isfinite(value);  // the codec refuses what lies beyond the float range
  }

  bool u32(std::uint32_t& value) noexcept {
    std::uint64_t raw = 0;
    if (!digits(raw, 10) || raw > std::numeric_limits<std::uint32_t>::max()) {
      return false;
    }
    value = static_cast<std::uint32_t>(raw);
    return true;
  }

  bool i32(std::int32_t& value) noexcept {
    const bool negative = at_ != end_ && *at_ == '-';
    if (negative) {
      ++at_;
    }
    std::uint64_t raw = 0;
    if (!digits(raw, 10)) {
      return false;
    }
    const std::int64_t signed_raw =
        negative ? -static_cast<std::int64_t>(raw) : static_cast<std::int64_t>(raw);
    if (signed_raw < std::numeric_limits<std::int32_t>::min() ||
        signed_raw > std::numeric_limits<std::int32_t>::max()) {
      return false;
    }
    value = static_cast<std::int32_t>(signed_raw);
    return true;
  }

  bool u128(support::Uint128& value) noexcept {
    const char* const begin = at_;
    if (!integer_syntax()) {
      return false;
    }
    constexpr support::Uint128 kMax = ~support::Uint128{0};
    constexpr support::Uint128 kMaxTenth = kMax / 10;
    constexpr auto kMaxLastDigit = static_cast<unsigned>(kMax % 10);
    support::Uint128 result = 0;
    for (const char* p = begin; p != at_; ++p) {
      const auto digit = static_cast<unsigned>(*p - '0');
      if (result > kMaxTenth || (result == kMaxTenth && digit > kMaxLastDigit)) {
        return false;
      }
      result = result * 10 + digit;
    }
    value = result;
    return true;
  }

  bool game(std::optional<Game>& value) noexcept {
    if (null()) {
      value.reset();
      return true;
    }
    if (at_ == end_ || *at_ != '"') {
      return false;
    }
    const char* const begin = at_ + 1;
    const void* close = std::memchr(begin, '"', static_cast<std::size_t>(end_ - begin));
    if (close == nullptr) {
      return false;
    }
    const std::string_view name(begin, static_cast<std::size_t>(static_cast<const char*>(close) - begin));
    for (const Game candidate : kGames) {
      if (game_short_name(candidate) == name) {
        value = candidate;
        at_ = static_cast<const char*>(close) + 1;
        return true;
      }
    }
    return false;
  }

  template <class T, class Read>
  bool optional(std::optional<T>& value, Read read) noexcept {
    if (null()) {
      value.reset();
      return true;
    }
    T inner{};
    if (!(this->*read)(inner)) {
      return false;
    }
    value = inner;
    return true;
  }

 private:
  // Unsigned JSON integer ("0" or no leading zero) of at most `max_digits` digits; a fraction or
  // exponent after it makes a float, which is not an integer.
  bool digits(std::uint64_t& value, std::size_t max_digits) noexcept {
    const char* const begin = at_;
    if (!integer_syntax() || static_cast<std::size_t>(at_ - begin) > max_digits) {
      return false;
    }
    std::uint64_t result = 0;
    for (const char* p = begin; p != at_; ++p) {
      result = result * 10 + static_cast<unsigned>(*p - '0');
    }
    value = result;
    return true;
  }

  // "0" | [1-9][0-9]*, not followed by a fraction or exponent.
  bool integer_syntax() noexcept {
    if (!int_part()) {
      return false;
    }
    return at_ == end_ || (*at_ != '.' && *at_ != 'e' && *at_ != 'E');
  }

  bool int_part() noexcept {
    if (at_ == end_ || !is_digit(*at_)) {
      return false;
    }
    if (*at_ == '0') {
      ++at_;
      return true;
    }
    while (at_ != end_ && is_digit(*at_)) {
      ++at_;
    }
    return true;
  }

  // The digits of a number as mantissa * 10^exponent; `exact` when no digit or exponent was lost.
  struct Decimal {
    std::uint64_t mantissa = 0;
    int exponent = 0;
    bool negative = false;
    bool exact = true;
  };

  // Appends the digits at the cursor to `decimal`; returns how many there were.
  std::size_t take_digits(Decimal& decimal, std::size_t& significant) noexcept {
    const char* const begin = at_;
    while (at_ != end_ && is_digit(*at_)) {
      if (significant < 19) {
        decimal.mantissa = decimal.mantissa * 10 + static_cast<unsigned>(*at_ - '0');
        if (decimal.mantissa != 0) {
          ++significant;
        }
      } else {
        decimal.exact = false;
      }
      ++at_;
    }
    return static_cast<std::size_t>(at_ - begin);
  }

  // -?int(.digits)?([eE][+-]?digits)? with a fraction or an exponent.
  bool float_syntax(Decimal& decimal) noexcept {
    if (at_ != end_ && *at_ == '-') {
      decimal.negative = true;
      ++at_;
    }
    std::size_t significant = 0;
    if (at_ == end_ || !is_digit(*at_)) {
      return false;
    }
    if (*at_ == '0') {
      ++at_;
    } else {
      take_digits(decimal, significant);
    }
    bool is_float = false;
    if (at_ != end_ && *at_ == '.') {
      ++at_;
      const std::size_t fraction = take_digits(decimal, significant);
      if (fraction == 0) {
        return false;
      }
      // Past the cap the exponent is not kept exactly: leave such texts to from_chars.
      if (fraction > static_cast<std::size_t>(kExponentCap)) {
        decimal.exact = false;
      }
      decimal.exponent =
          -static_cast<int>(std::min<std::size_t>(fraction, static_cast<std::size_t>(kExponentCap)));
      is_float = true;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      bool negative_exponent = false;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) {
        negative_exponent = *at_ == '-';
        ++at_;
      }
      const char* const digits_begin = at_;
      int exponent = 0;
      while (at_ != end_ && is_digit(*at_)) {
        if (exponent < kExponentCap) {
          exponent = exponent * 10 + (*at_ - '0');
        }
        ++at_;
      }
      if (at_ == digits_begin) {
        return false;
      }
      if (exponent >= kExponentCap) {
        decimal.exact = false;
      }
      decimal.exponent += negative_exponent ? -exponent : exponent;
      is_float = true;
    }
    return is_float;
  }

  const char* at_;
  const char* end_;
};

bool read_angle(Cursor& in, Angle& angle) noexcept {
  return in.literal(R"({"radians":)") && in.f32(angle.radians) && in.literal(R"(,"degrees":)") &&
         in.f32(angle.degrees) && in.literal("}");
}

bool read_acceleration(Cursor& in, Acceleration& acceleration) noexcept {
  return in.literal(R"({"m_s_2":)") && in.f32(acceleration.m_s_2) && in.literal(R"(,"g":)") &&
         in.f32(acceleration.g) && in.literal("}");
}

bool read_wheel(Cursor& in, WheelState& wheel) noexcept {
  return in.literal(R"({"slip":)") && in.f32(wheel.slip) && in.literal(R"(,"slip_angle":)") &&
         in.f32(wheel.slip_angle) && in.literal(R"(,"suspension_travel":)") &&
         in.f32(wheel.suspension_travel) && in.literal(R"(,"calculated_slip":)") &&
         in.optional(wheel.calculated_slip, &Cursor::f32) && in.literal("}");
}

bool read_car_state(Cursor& in, CarState& s) noexcept {
  return in.literal(R"({"game":)") && in.game(s.game) &&                                       //
         in.literal(R"(,"lap":)") && in.u32(s.lap) &&                                          //
         in.literal(R"(,"ms_since_last_update":)") && in.f64(s.ms_since_last_update) &&        //
         in.literal(R"(,"ms_since_epoch":)") && in.u128(s.ms_since_epoch) &&                   //
         in.literal(R"(,"speed_kph":)") && in.f32(s.speed_kph) &&                              //
         in.literal(R"(,"rpm":)") && in.i32(s.rpm) &&                                          //
         in.literal(R"(,"max_rpm":)") && in.optional(s.max_rpm, &Cursor::i32) &&               //
         in.literal(R"(,"gear":)") && in.optional(s.gear, &Cursor::i32) &&                     //
         in.literal(R"(,"abs":)") && in.boolean(s.abs) &&                                      //
         in.literal(R"(,"yaw_delta":)") && in.f32(s.yaw_delta) &&                              //
         in.literal(R"(,"yaw_rate":)") && in.optional(s.yaw_rate, &Cursor::f32) &&             //
         in.literal(R"(,"heading":)") && read_angle(in, s.heading) &&                          //
         in.literal(R"(,"velocity_vector":{"x":)") && in.f32(s.velocity_vector.x) &&           //
         in.literal(R"(,"y":)") && in.f32(s.velocity_vector.y) &&                              //
         in.literal(R"(,"z":)") && in.f32(s.velocity_vector.z) &&                              //
         in.literal(R"(},"wheels":{"front_left":)") && read_wheel(in, s.wheels.front_left) &&  //
         in.literal(R"(,"front_right":)") && read_wheel(in, s.wheels.front_right) &&           //
         in.literal(R"(,"rear_left":)") && read_wheel(in, s.wheels.rear_left) &&               //
         in.literal(R"(,"rear_right":)") && read_wheel(in, s.wheels.rear_right) &&             //
         in.literal(R"(},"acceleration_vector":{"lateral":)") &&                               //
         read_acceleration(in, s.acceleration_vector.lateral) &&                               //
         in.literal(R"(,"longitudinal":)") && read_acceleration(in, s.acceleration_vector.longitudinal) &&
         in.literal(R"(,"vertical":)") && read_acceleration(in, s.acceleration_vector.vertical) &&  //
         in.literal(R"(},"driver_input":{"throttle_position":)") &&
         in.f32(s.driver_input.throttle_position) && in.literal(R"(,"brake_position":)") &&
         in.f32(s.driver_input.brake_position) &&                                                 //
         in.literal(R"(,"steering_angle":)") && read_angle(in, s.driver_input.steering_angle) &&  //
         in.literal(R"(,"clutch_position":)") && in.f32(s.driver_input.clutch_position) &&        //
         in.literal("}}") && in.at_end();
}

}  // namespace

std::optional<CarState> read_car_state_fast(std::string_view text) noexcept {
  // The tokenizer refuses texts this large as a whole; leave them to it.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  Cursor in(text);
  CarState state{};
  if (!read_car_state(in, state)) {
    return std::nullopt;
  }
  return state;
}

}  // namespace telemetry::detail
