#pragma once
// UI arguments read with the JSON record codec: texts, booleans, integers of a width (a 16-bit
// unsigned refuses negatives, fractions, exponents and values above 65535), enumerations such as
// `Game`, and declared records, each with the codec's own error text as the reason.
#include <string>

#include <nlohmann/json.hpp>

#include "shell/router.hpp"
#include "support/json_value.hpp"

namespace shell {

template <support::json::Codable T>
support::Result<T, std::string> read_codec_arg(const nlohmann::json& value) {
  auto decoded = support::json::from_value<T>(value);
  if (!decoded) {
    return support::fail(decoded.error().text());
  }
  return std::move(*decoded);
}

// A UI argument of type T read by its codec.
template <support::json::Codable T>
ArgSpec arg(std::string key) {
  return ui_arg<T>(std::move(key), &read_codec_arg<T>);
}

}  // namespace shell
