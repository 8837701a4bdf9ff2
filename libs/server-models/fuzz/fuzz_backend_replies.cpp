// Backend reply bodies are outside input: every reply record and the error body must read any bytes
// without crashing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server_models/records.hpp"
#include "support/json_record.hpp"
#include "support/json_value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  support::json::Document document;
  static_cast<void>(support::json::parse<server_models::ErrorResponse>(document, text));
  static_cast<void>(support::json::parse<server_models::ConnectionLogResponse>(document, text));
  static_cast<void>(support::json::parse<server_models::PermissionsResponse>(document, text));
  static_cast<void>(support::json::parse<server_models::InitiateUpdateResponse>(document, text));
  static_cast<void>(support::json::parse<server_models::StatusUpdateResponse>(document, text));
  return 0;
}
