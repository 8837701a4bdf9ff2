#pragma once
// The backend client: the board's connection logs and update permission (the application), and the
// update records of the firmware updater. Every request is a POST of compact JSON to the base address
// followed by the path, with "Content-Type: application/json" and "Authorization: Bearer <credential>"
// ("Bearer " alone without a credential). The credential is never logged or written anywhere.
//
// Status rule: 200..299 -> the body is read as the reply record (an empty or unreadable body is an
// Http decoding error); any other status -> the body is read as ErrorResponse (Api), or, when it is
// not one, an Http decoding error. Nothing is retried here.
//
// A ServerClient keeps no shared state: build one per call (or per thread) and drop it after.
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "server_models/http.hpp"
#include "server_models/records.hpp"
#include "server_models/settings.hpp"
#include "support/result.hpp"

namespace board {
class BoardDevice;
struct FirmwareInfo;
}  // namespace board

namespace server_models {

inline constexpr std::string_view kConnectionLogPath = "/api/board/logs/connections";
inline constexpr std::string_view kUpdatePermissionPath = "/api/board/update/permission";
inline constexpr std::string_view kUpdateInitiatePath = "/api/board/update/initiate";
inline constexpr std::string_view kUpdateStatusPath = "/api/board/update/status";

enum class ServerClientErrorKind : std::uint8_t { Http, Api, InvalidJson };

struct ServerClientError {
  ServerClientErrorKind kind = ServerClientErrorKind::Http;
  std::string text;          // Http: the HTTP layer's text; InvalidJson: the JSON reader's text
  std::uint16_t status = 0;  // Api
  ErrorResponse response;    // Api

  static ServerClientError http(std::string text) {
    return {ServerClientErrorKind::Http, std::move(text), 0, {}};
  }
  static ServerClientError api(std::uint16_t status, ErrorResponse response) {
    return {ServerClientErrorKind::Api, {}, status, std::move(response)};
  }
  static ServerClientError invalid_json(std::string text) {
    return {ServerClientErrorKind::InvalidJson, std::move(text), 0, {}};
  }

  // "HTTP request failed: <text>"; "API error [403 Forbidden]: ErrorResponse { error: ..., message: ... }";
  // "SDK ERROR: Invalid JSON: <text>".
  [[nodiscard]] std::string display_text() const;
};

// The HTTP layer's text for a reply body that is not the expected record.
inline constexpr const char* kDecodeErrorText = "error decoding response body";

// "404 Not Found"; "599 <unknown status code>" for a number without a standard reason phrase.
std::string status_text(std::uint16_t status);

// The request credential: standard base64 (with padding) of `first` followed by `second`. Callers
// pass board_key_hex then board_uid_hex, giving 64 characters.
std::string request_credential(std::string_view first, std::string_view second);

class ServerClient {
 public:
  // `http` null: the platform's client (make_http_client()).
  explicit ServerClient(BackendSettings settings = BackendSettings::from_environment(),
                        std::shared_ptr<HttpClient> http = nullptr);

  [[nodiscard]] const std::string& base_url() const { return settings_.base_url; }
  [[nodiscard]] const BackendSettings& settings() const { return settings_; }
  // The request credential; an empty text means none.
  void set_token(std::string token) { token_ = std::move(token); }
  [[nodiscard]] bool has_token() const { return !token_.empty(); }

  // Parses the two JSON texts first (InvalidJson, nothing sent, when one does not parse); an absent
  // text is sent as null. Blocks up to the time-outs; `stop` cancels the request at once.
  support::Result<ConnectionLogResponse, ServerClientError> post_connection_log(
      ConnectionStatus status, const std::optional<std::string>& firmware_versions_json,
      std::string_view software_version, const std::optional<std::string>& metadata_json,
      std::stop_token stop = {}) const;

  support::Result<PermissionsResponse, ServerClientError> post_update_permission(
      const PermissionRequest& request, std::stop_token stop = {}) const;
  support::Result<InitiateUpdateResponse, ServerClientError> post_update_initiate(
      const InitiateUpdateRequest& request, std::stop_token stop = {}) const;
  support::Result<StatusUpdateResponse, ServerClientError> post_update_status(
      const StatusUpdateRequest& request, std::stop_token stop = {}) const;

  // One request by the status rule above: the body's compact JSON is sent to base_url + path, and
  // the reply body (at most settings().max_reply_bytes) is handed back for the caller's record.
  // Refuses what check_base_url refuses. `stop` cancels the request at once.
  support::Result<std::string, ServerClientError> post_json(std::string_view path, std::string body,
                                                            std::stop_token stop) const;

 private:
  BackendSettings settings_;
  std::shared_ptr<HttpClient> http_;
  std::string token_;
};

// Asks whether the opened board may have its firmware updated: a new client with the board's
// credential, bootloader version and board type. Nothing on success (permitted), else the error's
// display text.
support::Result<void, std::string> request_update_permission(const board::BoardDevice& board,
                                                             const board::FirmwareInfo& versions,
                                                             const BackendSettings& settings,
                                                             std::shared_ptr<HttpClient> http = nullptr,
                                                             std::stop_token stop = {});

// The firmware updater's two requests, each with a client of its own on `settings` (whose base
// address is the updater's --server-url) and `credential` (empty: none). `stop` cancels them.
support::Result<std::int64_t, ServerClientError> request_update_initiate(
    const BackendSettings& settings, const std::string& credential, const InitiateUpdateRequest& request,
    std::shared_ptr<HttpClient> http = nullptr, std::stop_token stop = {});
support::Result<void, ServerClientError> request_update_status(const BackendSettings& settings,
                                                               const std::string& credential,
                                                               std::int64_t tracking_id, bool success,
                                                               const std::optional<std::string>& failure,
                                                               std::shared_ptr<HttpClient> http = nullptr,
                                                               std::stop_token stop = {});

}  // namespace server_models
