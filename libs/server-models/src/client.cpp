/*
 * Implements the backend client declared in the header: each typed post_ method builds its request
 * record, serializes it with compact, and hands it to post_json, whose result goes to decode_reply
 * for parsing into the reply record. post_json holds the whole status rule: it checks the base
 * address, sends through the shared HttpClient with the bearer header, and passes a 2xx body on
 * raw or turns any other status into an Api or decoding error. A reply that cannot be read is
 * logged with its cause, while the returned error carries only the generic decoding text.
 * Alongside are the error display text, the status reason table, the base64 credential, and the
 * updater's free functions, each of which builds a fresh client.
 */
#include "server_models/client.hpp"

#include <array>
#include <utility>

#include "board/reports.hpp"
#include "board/types.hpp"
#include "support/json_record.hpp"
#include "support/json_value.hpp"
#include "support/log.hpp"

namespace server_models {
namespace {

// One row of the reason-phrase table; status_text scans the rows in order, so if a status appeared
// twice the first row would win.
struct Reason {
  std::uint16_t status;
  const char* phrase;
};

// The standard reason phrases (IANA registry, as HTTP libraries spell them).
constexpr std::array kReasons{
    Reason{100, "Continue"},
    Reason{101, "Switching Protocols"},
    Reason{102, "Processing"},
    Reason{200, "OK"},
    Reason{201, "Created"},
    Reason{202, "Accepted"},
    Reason{203, "Non Authoritative Information"},
    Reason{204, "No Content"},
    Reason{205, "Reset Content"},
    Reason{206, "Partial Content"},
    Reason{207, "Multi-Status"},
    Reason{208, "Already Reported"},
    Reason{226, "IM Used"},
    Reason{300, "Multiple Choices"},
    Reason{301, "Moved Permanently"},
    Reason{302, "Found"},
    Reason{303, "See Other"},
    Reason{304, "Not Modified"},
    Reason{305, "Use Proxy"},
    Reason{307, "Temporary Redirect"},
    Reason{308, "Permanent Redirect"},
    Reason{400, "Bad Request"},
    Reason{401, "Unauthorized"},
    Reason{402, "Payment Required"},
    Reason{403, "Forbidden"},
    Reason{404, "Not Found"},
    Reason{405, "Method Not Allowed"},
    Reason{406, "Not Acceptable"},
    Reason{407, "Proxy Authentication Required"},
    Reason{408, "Request Timeout"},
    Reason{409, "Conflict"},
    Reason{410, "Gone"},
    Reason{411, "Length Required"},
    Reason{412, "Precondition Failed"},
    Reason{413, "Payload Too Large"},
    Reason{414, "URI Too Long"},
    Reason{415, "Unsupported Media Type"},
    Reason{416, "Range Not Satisfiable"},
    Reason{417, "Expectation Failed"},
    Reason{418, "I'm a teapot"},
    Reason{421, "Misdirected Request"},
    Reason{422, "Unprocessable Entity"},
    Reason{423, "Locked"},
    Reason{424, "Failed Dependency"},
    Reason{426, "Upgrade Required"},
    Reason{428, "Precondition Required"},
    Reason{429, "Too Many Requests"},
    Reason{431, "Request Header Fields Too Large"},
    Reason{451, "Unavailable For Legal Reasons"},
    Reason{500, "Internal Server Error"},
    Reason{501, "Not Implemented"},
    Reason{502, "Bad Gateway"},
    Reason{503, "Service Unavailable"},
    Reason{504, "Gateway Timeout"},
    Reason{505, "HTTP Version Not Supported"},
    Reason{506, "Variant Also Negotiates"},
    Reason{507, "Insufficient Storage"},
    Reason{508, "Loop Detected"},
    Reason{510, "Not Extended"},
    Reason{511, "Network Authentication Required"},
};

// The error of a reply that is not the record expected names no cause ("error decoding response
// body"): the log keeps why, so a failed request can be explained.
void log_unreadable_reply(std::string_view path, std::string_view status, std::size_t bytes,
                          std::string_view reason) {
  // Function-local static, so the logger is created once, on first use, and C++ makes that first
  // initialization thread-safe.
  static const auto log = support::logger("server_models::client");
  log->error("Backend reply not understood ({}, HTTP {}, {} bytes): {}", path, status, bytes, reason);
}

// An earlier failure (transport, Api, refused address) passes through unchanged. Only a 2xx body
// that does not parse as Reply is logged here, with "2xx" as the status because the exact code is
// not carried in the body result.
template <class Reply>
support::Result<Reply, ServerClientError> decode_reply(std::string_view path,
                                                       support::Result<std::string, ServerClientError> body) {
  if (!body) {
    return support::fail(std::move(body.error()));
  }
  auto reply = support::json::parse<Reply>(*body);
  if (!reply) {
    log_unreadable_reply(path, "2xx", body->size(), reply.error().text());
    return support::fail(ServerClientError::http(kDecodeErrorText));
  }
  return std::move(*reply);
}

template <class Request>
std::string compact(const Request& request) {
  return support::json::to_text(request);
}

}  // namespace

// The final return is reached only for a kind value outside the three enumerators, which the
// uint8_t enum can still hold after a cast.
std::string ServerClientError::display_text() const {
  switch (kind) {
    case ServerClientErrorKind::Http:
      return "HTTP request failed: " + text;
    case ServerClientErrorKind::Api:
      return "API error [" + status_text(status) + "]: " + debug_text(response);
    case ServerClientErrorKind::InvalidJson:
      return "SDK ERROR: Invalid JSON: " + text;
  }
  return text;
}

std::string status_text(std::uint16_t status) {
  for (const auto& reason : kReasons) {
    if (reason.status == status) {
      return std::to_string(status) + " " + reason.phrase;
    }
  }
  return std::to_string(status) + " <unknown status code>";
}

// Standard base64 over the bytes of first then second. For example "abc" is the chunk 0x616263,
// whose 6-bit groups 24, 22, 9, 35 give "YWJj". The 48 bytes of the two 24-character hex texts
// make 16 full groups, so 64 characters and no padding.
std::string request_credential(std::string_view first, std::string_view second) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string input;
  input.reserve(first.size() + second.size());
  input.append(first).append(second);
  std::string out;
  // Room for ceil(n/3)*4 characters: 48 input bytes reserve 64, and 4 bytes reserve 8.
  out.reserve((input.size() + 2) / 3 * 4);
  std::size_t at = 0;
  for (; at + 3 <= input.size(); at += 3) {
    // Casting each char to uint8_t keeps bytes above 0x7F from sign-extending into the higher bits
    // before the shift.
    const std::uint32_t chunk = (static_cast<std::uint8_t>(input[at]) << 16) |
                                (static_cast<std::uint8_t>(input[at + 1]) << 8) |
                                static_cast<std::uint8_t>(input[at + 2]);
    out += kAlphabet[(chunk >> 18) & 0x3F];
    out += kAlphabet[(chunk >> 12) & 0x3F];
    out += kAlphabet[(chunk >> 6) & 0x3F];
    out += kAlphabet[chunk & 0x3F];
  }
  // One byte left gives two characters and "==", so "a" (0x61 << 16) becomes "YQ==". Two bytes
  // left give three characters and one "=".
  const std::size_t left = input.size() - at;
  if (left > 0) {
    std::uint32_t chunk = static_cast<std::uint8_t>(input[at]) << 16;
    if (left == 2) {
      chunk |= static_cast<std::uint8_t>(input[at + 1]) << 8;
    }
    out += kAlphabet[(chunk >> 18) & 0x3F];
    out += kAlphabet[(chunk >> 12) & 0x3F];
    out += left == 2 ? kAlphabet[(chunk >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

// A null http gets its own platform client. A client passed in is shared, which its send() allows
// because each call uses its own connection.
ServerClient::ServerClient(BackendSettings settings, std::shared_ptr<HttpClient> http)
    : settings_(std::move(settings)), http_(http ? std::move(http) : make_http_client()) {}

support::Result<std::string, ServerClientError> ServerClient::post_json(std::string_view path,
                                                                        std::string body,
                                                                        std::stop_token stop) const {
  // Checked on every call, before anything is sent. A refused address comes back as an Http error
  // carrying check_base_url's text.
  if (auto checked = check_base_url(settings_.base_url); !checked) {
    return support::fail(ServerClientError::http(checked.error()));
  }
  HttpRequest request;
  // Plain concatenation, so the base address must not end in "/". A trailing slash would produce a
  // double slash before the path.
  request.url = settings_.base_url + std::string(path);
  // Without a credential the header is "Bearer " alone (the updater's report of a run that failed
  // before the board was identified).
  request.headers.push_back({"Authorization", "Bearer " + token_});
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(body);
  request.connect_timeout = settings_.connect_timeout;
  request.total_timeout = settings_.total_timeout;
  // The reply cap goes to the transport, so an oversized body fails there as a transport error and
  // is never decoded.
  request.max_body = settings_.max_reply_bytes;
  request.stop = std::move(stop);

  auto response = http_->send(request);
  if (!response) {
    // The transport's full message, URL and cause included, becomes the Http error text.
    return support::fail(ServerClientError::http(std::move(response.error().message)));
  }
  // A 2xx body is returned undecoded, even when empty. A 204 with no body therefore reaches
  // decode_reply, which fails it as a decoding error.
  if (response->status >= 200 && response->status <= 299) {
    return std::move(response->body);
  }
  // Any other status must carry an ErrorResponse. A 500 whose body is an HTML page does not parse,
  // so it is logged with "500 Internal Server Error" and returned as an Http decoding error, not
  // as Api.
  auto error = support::json::parse<ErrorResponse>(response->body);
  if (!error) {
    log_unreadable_reply(path, status_text(response->status), response->body.size(), error.error().text());
    return support::fail(ServerClientError::http(kDecodeErrorText));
  }
  return support::fail(ServerClientError::api(response->status, std::move(*error)));
}

support::Result<ConnectionLogResponse, ServerClientError> ServerClient::post_connection_log(
    ConnectionStatus status, const std::optional<std::string>& firmware_versions_json,
    std::string_view software_version, const std::optional<std::string>& metadata_json,
    std::stop_token stop) const {
  ConnectionLogRequest request;
  request.connection_status = status;
  request.software_version = std::string(software_version);
  // Both texts are parsed before any request is built, so a bad text fails with InvalidJson and
  // nothing is sent. An absent text leaves the member default-constructed, which nlohmann::json
  // makes null.
  if (firmware_versions_json) {
    auto value = support::json::parse<nlohmann::json>(*firmware_versions_json);
    if (!value) {
      return support::fail(ServerClientError::invalid_json(value.error().text()));
    }
    request.firmware_versions = std::move(*value);
  }
  if (metadata_json) {
    auto value = support::json::parse<nlohmann::json>(*metadata_json);
    if (!value) {
      return support::fail(ServerClientError::invalid_json(value.error().text()));
    }
    request.metadata = std::move(*value);
  }
  // post_json runs first; its result, success or failure, is what decode_reply receives.
  return decode_reply<ConnectionLogResponse>(
      kConnectionLogPath, post_json(kConnectionLogPath, compact(request), std::move(stop)));
}

// Same pattern as the other post_ methods: serialize, send to the fixed path, and decode the reply
// record. PermissionsResponse has no members, so success only means the body parsed.
support::Result<PermissionsResponse, ServerClientError> ServerClient::post_update_permission(
    const PermissionRequest& request, std::stop_token stop) const {
  return decode_reply<PermissionsResponse>(
      kUpdatePermissionPath, post_json(kUpdatePermissionPath, compact(request), std::move(stop)));
}

support::Result<InitiateUpdateResponse, ServerClientError> ServerClient::post_update_initiate(
    const InitiateUpdateRequest& request, std::stop_token stop) const {
  return decode_reply<InitiateUpdateResponse>(
      kUpdateInitiatePath, post_json(kUpdateInitiatePath, compact(request), std::move(stop)));
}

support::Result<StatusUpdateResponse, ServerClientError> ServerClient::post_update_status(
    const StatusUpdateRequest& request, std::stop_token stop) const {
  return decode_reply<StatusUpdateResponse>(kUpdateStatusPath,
                                            post_json(kUpdateStatusPath, compact(request), std::move(stop)));
}

// Builds a new client for this one call. The credential is base64 of the board key hex followed by
// the board uid hex.
support::Result<void, std::string> request_update_permission(const board::BoardDevice& board,
                                                             const board::FirmwareInfo& versions,
                                                             const BackendSettings& settings,
                                                             std::shared_ptr<HttpClient> http,
                                                             std::stop_token stop) {
  ServerClient client(settings, std::move(http));
  client.set_token(request_credential(board::board_key_hex(board), board::board_uid_hex(board)));
  PermissionRequest request;
  request.bootloader_version = board::to_string(versions.bootloader);
  request.pcb_revision = board::board_type_code(board.board_type());
  auto reply = client.post_update_permission(request, std::move(stop));
  if (!reply) {
    // Any failure is flattened to its display text. On success the empty PermissionsResponse is
    // dropped.
    return support::fail(reply.error().display_text());
  }
  return {};
}

support::Result<std::int64_t, ServerClientError> request_update_initiate(const BackendSettings& settings,
                                                                         const std::string& credential,
                                                                         const InitiateUpdateRequest& request,
                                                                         std::shared_ptr<HttpClient> http,
                                                                         std::stop_token stop) {
  ServerClient client(settings, std::move(http));
  // An empty credential leaves the token empty, which post_json sends as "Bearer " alone.
  client.set_token(credential);
  auto reply = client.post_update_initiate(request, std::move(stop));
  if (!reply) {
    return support::fail(std::move(reply.error()));
  }
  // Only the tracking id is kept from the reply; errors are returned with their kind intact.
  return reply->tracking_id;
}

support::Result<void, ServerClientError> request_update_status(
    const BackendSettings& settings, const std::string& credential, std::int64_t tracking_id, bool success,
    const std::optional<std::string>& failure, std::shared_ptr<HttpClient> http, std::stop_token stop) {
  ServerClient client(settings, std::move(http));
  client.set_token(credential);
  StatusUpdateRequest request;
  request.tracking_id = tracking_id;
  // On success the failure text is ignored. On failure an absent text is sent as an empty error
  // string.
  request.status = success ? UpdateOutcome{true, {}} : UpdateOutcome{false, failure.value_or("")};
  auto reply = client.post_update_status(request, std::move(stop));
  if (!reply) {
    return support::fail(std::move(reply.error()));
  }
  return {};
}

}  // namespace server_models
