#pragma once
// Single-pass reader of the exact text write_json(std::string&, const CarState&) produces, for
// replays that read many lines per second.
#include <optional>
#include <string_view>

#include "telemetry/car_state.hpp"

namespace telemetry::detail {

// Reads `text` when it is the compact object form as written: every key in declaration order, no
// whitespace, no escapes, numbers in JSON syntax, null only for optionals. Anything else (other key
// orders, unknown keys, the array form, whitespace, values out of range or of another kind) gives
// nothing, and the caller falls back to the codec, which accepts the other forms and words the
// errors. A value given is the one the codec reads from the same text, bit for bit.
[[nodiscard]] std::optional<CarState> read_car_state_fast(std::string_view text) noexcept;

}  // namespace telemetry::detail
