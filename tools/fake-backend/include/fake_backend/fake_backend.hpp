#pragma once
// A scripted backend on loopback for tests: an HTTP server (cpp-httplib) on 127.0.0.1 with a port
// chosen by the system (or a given one), answering each path with scripted replies (status, body, delay, or a
// body streamed without end) and recording every request it receives. Used as a library by tests and as the
// `fake-backend` program.
//
// Thread-safe. Requests are served on the server's own threads; the destructor wakes delayed replies
// and joins them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fake_backend {

struct Reply {
  int status = 200;
  std::string body = "{}";             // sent as given; an empty body is sent with no content
  std::chrono::milliseconds delay{0};  // real time before the reply is sent (cut short on shutdown)
  std::string content_type = "application/json";
  // Instead of `body`, blanks (white space to a JSON reader) streamed until the client goes away or
  // the backend ends: without end, chunked and announcing no length (`endless`), or announcing
  // `announced_length` bytes in Content-Length.
  bool endless = false;
  std::uint64_t announced_length = 0;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // as received (names as sent)
  std::string body;

  // The value of the header `name` (case-insensitive); none when absent.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  // How many times the header `name` was sent.
  [[nodiscard]] std::size_t header_count(std::string_view name) const;
};

class FakeBackend {
 public:
  // Binds 127.0.0.1 on a free port and starts serving. Aborts the test program if no port can be bound.
  FakeBackend();
  // Binds 127.0.0.1 on `port` (0: a free one) and starts serving; nullptr when the port cannot be
  // bound (taken by another program).
  static std::unique_ptr<FakeBackend> on_port(std::uint16_t port);
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  // "http://127.0.0.1:<port>", no trailing "/".
  [[nodiscard]] std::string url() const;
  [[nodiscard]] std::uint16_t port() const;

  // Replies for `path` (GET, POST and PUT alike), used in order; the last one keeps answering.
  // Replaces earlier scripts of the path.
  void script(const std::string& path, std::vector<Reply> replies);
  void script(const std::string& path, Reply reply) { script(path, std::vector<Reply>{std::move(reply)}); }
  // The reply of unscripted paths (default: 404 with a not_found error body).
  void set_fallback(Reply reply);

  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] std::vector<RecordedRequest> requests(std::string_view path) const;
  // Blocks until at least `count` requests have arrived or `timeout` (real time) passed.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds{20}) const;
  void clear_requests();

 private:
  struct Unbound {};
  explicit FakeBackend(Unbound);
  bool start(std::uint16_t port);

  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace fake_backend
