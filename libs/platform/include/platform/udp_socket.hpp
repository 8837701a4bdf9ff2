#pragma once
// UDP sockets for the games that send telemetry as datagrams, and the IP addresses they bind to.
//
// A UdpSocket is bound at creation and blocking; every receive waits at most the time it is given and
// ends at once when the caller's stop token is requested. Sockets are move-only and closed on
// destruction. Windows: Winsock (started once per process); elsewhere: BSD sockets.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace platform {

// An IPv4 (4 bytes) or IPv6 (16 bytes) address.
class IpAddress {
 public:
  IpAddress() = default;  // 0.0.0.0
  static IpAddress v4(std::array<std::uint8_t, 4> bytes);
  static IpAddress v6(std::array<std::uint8_t, 16> bytes);
  static IpAddress v4_any() { return {}; }
  static IpAddress v4_loopback() { return v4({127, 0, 0, 1}); }

  // Strict text forms: IPv4 dotted decimal (four decimal pieces 0 to 255, no leading zeros), IPv6 in
  // the RFC 4291 text forms ("::" compression, an IPv4 tail), no brackets, no zone.
  [[nodiscard]] static std::optional<IpAddress> parse(std::string_view text);
  [[nodiscard]] static std::optional<IpAddress> parse_v4(std::string_view text);

  [[nodiscard]] bool is_v4() const { return !v6_; }
  // The address bytes in network order: 4 for IPv4, 16 for IPv6.
  [[nodiscard]] std::span<const std::uint8_t> bytes() const {
    return {bytes_.data(), v6_ ? std::size_t{16} : std::size_t{4}};
  }
  // IPv4 in 224.0.0.0/4.
  [[nodiscard]] bool is_multicast_v4() const { return !v6_ && bytes_[0] >= 224 && bytes_[0] <= 239; }
  // Dotted decimal, or the RFC 5952 form of an IPv6 address.
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
  bool v6_ = false;
};

struct SocketAddress {
  IpAddress ip;
  std::uint16_t port = 0;
  std::uint32_t flow_info = 0;  // IPv6 only
  std::uint32_t scope_id = 0;   // IPv6 only

  // "127.0.0.1:9996", "[::1]:5606".
  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

enum class SocketErrorKind : std::uint8_t {
  TimedOut,         // nothing arrived within the wait
  ConnectionReset,  // a previous send reached a closed port (reported by Windows)
  WouldBlock,       // the socket reported that it would block
  Stopped,          // the caller's stop token was requested before a datagram was taken
  Other,
};

struct SocketError {
  SocketErrorKind kind = SocketErrorKind::Other;
  int code = 0;         // the operating system's error number
  std::string message;  // "operation (context): cause"

  [[nodiscard]] const std::string& text() const { return message; }
  // The error as a debug record: "SocketError { kind: TimedOut, code: 11, message: \"...\" }".
  [[nodiscard]] std::string debug() const;
};

std::string_view to_string(SocketErrorKind kind);

class UdpSocket {
 public:
  struct Received {
    std::size_t size = 0;  // bytes of the datagram that fit the buffer
    SocketAddress from;
  };

  // Binds a new socket to `local` (port 0: any free port).
  [[nodiscard]] static support::Result<UdpSocket, SocketError> bind(const SocketAddress& local);

  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  // The address the socket is bound to (its port when bound to port 0).
  [[nodiscard]] support::Result<SocketAddress, SocketError> local_address() const;

  // Receives one datagram, waiting at most `wait` (0: only what is already there). A datagram longer
  // than `buffer` is cut to it. TimedOut when nothing arrived; Stopped when `stop` is requested before
  // a datagram is taken (a request from another thread ends the wait at once). One thread receives
  // on a socket at a time; sending from another thread meanwhile is fine.
  support::Result<Received, SocketError> receive_from(std::span<std::byte> buffer,
                                                      std::chrono::milliseconds wait,
                                                      const std::stop_token& stop = {});
  // Sends `bytes` as one datagram.
  support::Result<void, SocketError> send_to(std::span<const std::byte> bytes, const SocketAddress& to);
  // Joins the IPv4 multicast `group` on `interface_address` (0.0.0.0: any interface).
  support::Result<void, SocketError> join_multicast_v4(const IpAddress& group,
                                                       const IpAddress& interface_address = {});

 private:
  UdpSocket(std::intptr_t handle, std::intptr_t wake) : handle_(handle), wake_(wake) {}
  void close() noexcept;

  std::intptr_t handle_ = -1;
  // What a stop request signals to end a wait: an eventfd (POSIX), a loopback socket (Windows).
  std::intptr_t wake_ = -1;
};

}  // namespace platform
