#pragma once
// The small HTTP interface the backend client is written against. One backend per platform is
// chosen by CMake (backends/curl on Linux); the client never sees the library underneath.
#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace server_models {

struct HttpHeader {
  std::string name;
  std::string value;
};

// One POST request. The body is sent as given; the headers are sent in order, and no other header
// is added beyond the transport's own (Host, Content-Length, Accept).
struct HttpRequest {
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  // A stop request aborts the transfer within about a second (the request then fails).
  std::stop_token stop;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;  // read whole
};

// A transport failure: no connection, TLS failure, time-out, broken transfer, unusable address.
struct HttpError {
  std::string message;  // the transport's description of the failure
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and reads the whole reply. Blocks the caller up to the request's time-outs.
  // Never logs headers or bodies. Thread-safe: each call uses its own connection.
  virtual support::Result<HttpResponse, HttpError> post(const HttpRequest& request) = 0;
};

// The platform's HTTP client (TLS with the system's trusted roots, the system's proxy settings,
// redirects not followed, http and https only).
std::shared_ptr<HttpClient> make_http_client();

}  // namespace server_models
