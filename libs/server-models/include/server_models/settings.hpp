#pragma once
// Where the backend is and how long a request may take. Settings instead of built-in values, read
// from the environment; tests point the base address at a loopback server.
//   RIGTREMOR_BACKEND_URL                 base address (default kDefaultBaseUrl), no trailing "/"
//   RIGTREMOR_BACKEND_CONNECT_TIMEOUT_MS  connect time-out in milliseconds (default 10000)
//   RIGTREMOR_BACKEND_TIMEOUT_MS          total time-out of one request in milliseconds (default 30000)
#include <chrono>
#include <string>
#include <string_view>

#include "server_models/http.hpp"
#include "support/result.hpp"

namespace server_models {

inline constexpr const char* kDefaultBaseUrl = "https://boards-api.tarvik.com";
inline constexpr const char* kBackendUrlVariable = "RIGTREMOR_BACKEND_URL";
inline constexpr const char* kConnectTimeoutVariable = "RIGTREMOR_BACKEND_CONNECT_TIMEOUT_MS";
inline constexpr const char* kTotalTimeoutVariable = "RIGTREMOR_BACKEND_TIMEOUT_MS";

struct BackendSettings {
  std::string base_url = kDefaultBaseUrl;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  // The longest reply body accepted (the replies are small JSON records).
  std::uint64_t max_reply_bytes = kMaxRecordReplyBytes;

  // The defaults overridden by the environment. A value that cannot be used is logged as a warning
  // (target server_models::settings) and its default kept.
  static BackendSettings from_environment();
};

// check_http_address: https addresses, and http only to a loopback host (localhost, 127.0.0.0/8,
// [::1]); never user information. Errors: "backend address (<url>): <cause>".
support::Result<void, std::string> check_base_url(std::string_view url);

}  // namespace server_models
