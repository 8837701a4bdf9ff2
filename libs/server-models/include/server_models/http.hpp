#pragma once
// The small HTTP interface the backend client and the self-update download are written against. One
// backend per platform is chosen by CMake (backends/curl on Linux, backends/winhttp on Windows); the
// callers never see the library underneath.
//
// Addresses: a request's address is read once, by parse_http_address (below), and the request goes
// to the host that reading found: https to any host, plain http only to a loopback host. Anything
// else is refused before a connection is made.
//
// Replies: a reply body longer than the request's `max_body` ends the request with an error as soon
// as the cap is passed (an announced longer length at once), so no reply can grow without bound.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace server_models {

// The cap of a reply that carries one JSON record (the backend's replies, the update feed).
inline constexpr std::uint64_t kMaxRecordReplyBytes = 2 * 1024 * 1024;

struct HttpHeader {
  std::string name;
  std::string value;
};

enum class HttpMethod : std::uint8_t { Get, Post };

// One request. The body (POST only) is sent as given; the headers are sent in order, and no other
// header is added beyond the transport's own (Host, Content-Length, Accept).
struct HttpRequest {
  HttpMethod method = HttpMethod::Post;
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  std::chrono::milliseconds connect_timeout{10'000};
  // The whole request, reply included; zero: none.
  std::chrono::milliseconds total_timeout{30'000};
  // A transfer that receives nothing for this long fails; zero: no such limit.
  std::chrono::milliseconds stall_timeout{0};
  // The longest reply body accepted, in bytes.
  std::uint64_t max_body = kMaxRecordReplyBytes;
  // A stop request ends the request at once, connecting or waiting for the reply alike; it then
  // fails with "request cancelled".
  std::stop_token stop;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;  // read whole (empty when a sink took it)
};

// Takes a reply body as it arrives instead of collecting it (downloads). Called on the thread of
// send(), in order.
struct HttpBodySink {
  // Once, before the first chunk (or when an empty body ends): the status and the announced length.
  std::function<void(std::uint16_t status, std::optional<std::uint64_t> length)> begin;
  // Each chunk; false ends the request with "writing the reply body failed".
  std::function<bool(std::string_view chunk)> write;
};

// A transport failure: refused address, no connection, TLS failure, time-out, broken transfer, a
// reply over its cap, a stop request.
struct HttpError {
  std::string message;  // "error sending request for url (<url>): <cause>"
  std::string cause;    // the cause alone ("request cancelled", "reply body larger than ...")
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and reads the whole reply, into HttpResponse::body or through `sink` when one
  // is given. Blocks the caller up to the request's time-outs or until its stop request. Never logs
  // headers or bodies. Thread-safe: each call uses its own connection.
  virtual support::Result<HttpResponse, HttpError> send(const HttpRequest& request,
                                                        const HttpBodySink* sink = nullptr) = 0;
};

// The platform's HTTP client (TLS with the system's trusted roots, the system's proxy settings,
// redirects not followed, http and https only).
std::shared_ptr<HttpClient> make_http_client();

// An address as the transport reads it.
struct HttpAddress {
  bool https = false;
  std::string host;        // as read: "boards-api.tarvik.com", "127.0.0.1", "[::1]"
  std::uint16_t port = 0;  // the port connected to (the scheme's when the address names none)
};

// Reads an http or https address as the transport does: a strict reading of our own that both
// platforms share, then, on Linux, libcurl's URL API, whose host is the one checked and connected to
// (the Windows transport connects by our reading). Refused, with the cause as the error: another
// scheme or none, user information (any "@" before the host, even an empty name), no host, a host
// that is neither a plain name nor a bracketed IPv6 literal, a bad port, blanks or control
// characters, whatever libcurl refuses.
support::Result<HttpAddress, std::string> parse_http_address(std::string_view url);

// parse_http_address, then the transport's rule: https to any host, plain http only to a loopback
// host (localhost, 127.0.0.0/8, [::1]).
support::Result<HttpAddress, std::string> check_http_address(std::string_view url);

// localhost, 127.0.0.0/8 in dotted decimal, [::1].
bool is_loopback_host(std::string_view host);

// "reply body larger than <max> bytes".
std::string reply_too_large_text(std::uint64_t max_body);

}  // namespace server_models
