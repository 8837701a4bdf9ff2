// The backend reply path from the socket on: a loopback server answers each request with the input's
// bytes as the whole raw HTTP reply (status line, headers, body, as they come) and closes, and the
// real transport and client read it under a small reply cap. Whatever arrives, a reply body is never
// longer than its cap and nothing crashes.
//
// Input: byte 0 picks the cap (16 to 4096 bytes), byte 1 the request, the rest is the reply.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "server_models/client.hpp"
#include "server_models/http.hpp"

namespace {

// Answers every connection with the current reply: reads the request (head and announced body),
// writes the reply, ends its side and waits for the client to close.
class RawServer {
 public:
  RawServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    std::thread([this] { serve(); }).detach();  // lives as long as the fuzzing process
  }

  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void set_reply(std::string_view reply) {
    std::lock_guard lock(mutex_);
    reply_.assign(reply);
  }

 private:
  void serve() {
    while (true) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) {
        continue;
      }
      timeval limit{2, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
      read_request(connection);
      std::string reply;
      {
        std::lock_guard lock(mutex_);
        reply = reply_;
      }
      for (std::size_t sent = 0; sent < reply.size();) {
        const auto wrote = ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) {
          break;
        }
        sent += static_cast<std::size_t>(wrote);
      }
      ::shutdown(connection, SHUT_WR);
      char drain[4096];
      while (::recv(connection, drain, sizeof(drain), 0) > 0) {
      }
      ::close(connection);
    }
  }

  static void read_request(int connection) {
    std::string request;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    std::size_t wanted = 0;
    while (true) {
      if (head_end == std::string::npos) {
        head_end = request.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          head_end += 4;
          const auto at = request.find("Content-Length: ");
          wanted = head_end + (at < head_end ? std::strtoull(request.c_str() + at + 16, nullptr, 10) : 0);
        }
      }
      if (head_end != std::string::npos && request.size() >= wanted) {
        return;
      }
      const auto got = ::recv(connection, buffer, sizeof(buffer), 0);
      if (got <= 0) {
        return;
      }
      request.append(buffer, static_cast<std::size_t>(got));
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;  // guards reply_
  std::string reply_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static RawServer server;
  if (size < 2) {
    return 0;
  }
  const std::uint64_t cap = std::uint64_t{16} << (data[0] % 9);
  const int call = data[1] % 4;
  server.set_reply(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));

  // The transport alone: a body it hands back is within the cap.
  server_models::HttpRequest request;
  request.url = server.url() + std::string(server_models::kUpdateStatusPath);
  request.body = "{}";
  request.connect_timeout = std::chrono::seconds{2};
  request.total_timeout = std::chrono::seconds{2};
  request.max_body = cap;
  static const auto http = server_models::make_http_client();
  if (auto reply = http->send(request); reply && reply->body.size() > cap) {
    __builtin_trap();
  }

  // The client's status rule and records over the same path.
  server_models::BackendSettings settings;
  settings.base_url = server.url();
  settings.connect_timeout = std::chrono::seconds{2};
  settings.total_timeout = std::chrono::seconds{2};
  settings.max_reply_bytes = cap;
  const server_models::ServerClient client(settings, http);
  switch (call) {
    case 0:
      static_cast<void>(client.post_update_permission({"1.0.2", 7}));
      break;
    case 1:
      static_cast<void>(client.post_connection_log(server_models::ConnectionStatus::Connect, std::nullopt,
                                                   "0.10.2", std::nullopt));
      break;
    case 2:
      static_cast<void>(client.post_update_initiate({}));
      break;
    default:
      static_cast<void>(client.post_update_status({}));
      break;
  }
  return 0;
}
