// UDP sockets on Winsock; receive waits through WSAPoll, on the socket and on a loopback socket of its
// own that a stop request sends a byte to (WSAPoll waits on sockets only).
#include <winsock2.h>
// winsock2.h first: ws2tcpip.h needs its types.
#include <ws2tcpip.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/udp_socket.hpp"
#include "platform/windows_error_text.hpp"

namespace platform {

namespace {

// Winsock is started once per process and left running until the process ends.
bool start_winsock() {
  // The lambda runs once, on the first call, under the thread-safe rules for static
  // initialisation. A failed WSAStartup stays recorded as false, so every later bind fails at this
  // step without retrying.
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// Maps the Winsock code to a SocketErrorKind and builds "operation (context): cause", dropping the
// parentheses for an empty context. WSAECONNREFUSED is folded into ConnectionReset as well. When
// windows_error_text finds no text, the cause reads "error N".
SocketError socket_error(std::string_view operation, std::string_view context, int code) {
  SocketErrorKind kind = SocketErrorKind::Other;
  if (code == WSAEWOULDBLOCK) {
    kind = SocketErrorKind::WouldBlock;
  } else if (code == WSAECONNRESET || code == WSAECONNREFUSED) {
    kind = SocketErrorKind::ConnectionReset;
  } else if (code == WSAETIMEDOUT) {
    kind = SocketErrorKind::TimedOut;
  }
  std::string message(operation);
  if (!context.empty()) {
    message += " (";
    message += context;
    message += ")";
  }
  const std::string text = windows_error_text(static_cast<DWORD>(code));
  message += ": " + (text.empty() ? "error " + std::to_string(code) : text);
  return {kind, code, std::move(message)};
}

// Returns the length bind and sendto need for the filled variant: sizeof(sockaddr_in) or
// sizeof(sockaddr_in6). Port and flow info go to network byte order; the scope id stays in host
// order, as sockaddr_in6 expects. The memset leaves every unset field zero.
int to_native(const SocketAddress& address, sockaddr_storage& out) {
  std::memset(&out, 0, sizeof out);
  if (address.ip.is_v4()) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(address.port);
    std::memcpy(&v4->sin_addr, address.ip.bytes().data(), 4);
    return sizeof(sockaddr_in);
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(address.port);
  v6->sin6_flowinfo = htonl(address.flow_info);
  v6->sin6_scope_id = address.scope_id;
  std::memcpy(&v6->sin6_addr, address.ip.bytes().data(), 16);
  return sizeof(sockaddr_in6);
}

// Any family other than AF_INET6 is read as IPv4, so a storage that was never filled (family 0)
// yields an all-zero IPv4 address with port 0.
SocketAddress from_native(const sockaddr_storage& in) {
  SocketAddress address;
  if (in.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&in);
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &v6->sin6_addr, 16);
    address.ip = IpAddress::v6(bytes);
    address.port = ntohs(v6->sin6_port);
    address.flow_info = ntohl(v6->sin6_flowinfo);
    address.scope_id = v6->sin6_scope_id;
  } else {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&in);
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &v4->sin_addr, 4);
    address.ip = IpAddress::v4(bytes);
    address.port = ntohs(v4->sin_port);
  }
  return address;
}

// handle_ and wake_ keep SOCKET values as intptr_t, with -1 meaning none. Converted here, -1
// becomes INVALID_SOCKET.
SOCKET native(std::intptr_t handle) {
  return static_cast<SOCKET>(handle);
}

// Uses kind Stopped, so callers can tell a stop request from a socket failure without reading the
// code.
SocketError stopped(std::string_view operation) {
  return {SocketErrorKind::Stopped, WSAEINTR, std::string(operation) + ": stopped"};
}

// The wake-up socket: bound to the IPv4 loopback, non-blocking so that draining it never waits.
SOCKET make_wake_socket() {
  // The port is left 0, so the system picks a free loopback port; WakeUp learns it through
  // getsockname.
  const SOCKET wake = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (wake == INVALID_SOCKET) {
    return wake;
  }
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  u_long non_blocking = 1;
  if (::bind(wake, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) != 0 ||
      ::ioctlsocket(wake, FIONBIO, &non_blocking) != 0) {
    // closesocket may overwrite the Winsock error, so the code is saved and restored for
    // UdpSocket::bind's WSAGetLastError.
    const int code = ::WSAGetLastError();
    ::closesocket(wake);
    ::WSASetLastError(code);
    return INVALID_SOCKET;
  }
  return wake;
}

// Run by a stop request (on the requesting thread): one byte to the wake-up socket itself.
struct WakeUp {
  SOCKET wake;
  // A failure of getsockname or sendto is ignored, since a stop callback must not throw. The wait
  // then ends only on a datagram or its time-out.
  void operator()() const noexcept {
    sockaddr_storage self{};
    int length = sizeof self;
    if (::getsockname(wake, reinterpret_cast<sockaddr*>(&self), &length) == 0) {
      const char byte = 0;
      ::sendto(wake, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&self), length);
    }
  }
};

// Reads until recv fails, which for this non-blocking socket happens with WSAEWOULDBLOCK once
// empty. This clears every queued byte, however many stop requests sent one.
void drain(SOCKET wake) {
  std::array<char, 16> bytes{};
  while (::recv(wake, bytes.data(), static_cast<int>(bytes.size()), 0) != SOCKET_ERROR) {
  }
}

}  // namespace

// Winsock is started, the data socket is made, then the wake-up socket. If the wake-up socket
// fails, the data socket is closed by hand.
support::Result<UdpSocket, SocketError> UdpSocket::bind(const SocketAddress& local) {
  const std::string context = local.to_string();
  if (!start_winsock()) {
    return support::fail(socket_error("start Winsock", context, ::WSAGetLastError()));
  }
  const SOCKET handle = ::socket(local.ip.is_v4() ? AF_INET : AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
  if (handle == INVALID_SOCKET) {
    return support::fail(socket_error("create socket", context, ::WSAGetLastError()));
  }
  const SOCKET wake = make_wake_socket();
  if (wake == INVALID_SOCKET) {
    const int code = ::WSAGetLastError();
    ::closesocket(handle);
    return support::fail(socket_error("create socket wake-up", context, code));
  }
  // Ownership passes to the object before ::bind, so a bind failure closes both sockets through
  // the destructor.
  UdpSocket socket(static_cast<std::intptr_t>(handle), static_cast<std::intptr_t>(wake));
  sockaddr_storage address{};
  const int length = to_native(local, address);
  if (::bind(handle, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    return support::fail(socket_error("bind socket", context, ::WSAGetLastError()));
  }
  return socket;
}

// The source keeps -1 in both fields, so its destructor's close() does nothing.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), wake_(std::exchange(other.wake_, -1)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    // The sockets already held are closed before the other's are taken, so they are not leaked.
    // The self-move check keeps close() from closing the sockets about to be kept.
    close();
    handle_ = std::exchange(other.handle_, -1);
    wake_ = std::exchange(other.wake_, -1);
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  close();
}

// Each socket is closed only when set, then reset to -1, so calling close twice is harmless.
void UdpSocket::close() noexcept {
  if (handle_ != -1) {
    ::closesocket(native(handle_));
    handle_ = -1;
  }
  if (wake_ != -1) {
    ::closesocket(native(wake_));
    wake_ = -1;
  }
}

// After binding to port 0, this reports the port the system chose.
support::Result<SocketAddress, SocketError> UdpSocket::local_address() const {
  sockaddr_storage address{};
  int length = sizeof address;
  if (::getsockname(native(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return support::fail(socket_error("local address", "", ::WSAGetLastError()));
  }
  return from_native(address);
}

// Waits up to `wait` for one datagram, or fails with Stopped or TimedOut. A zero or negative wait
// polls once without blocking and never watches the wake-up socket.
support::Result<UdpSocket::Received, SocketError> UdpSocket::receive_from(std::span<std::byte> buffer,
                                                                          std::chrono::milliseconds wait,
                                                                          const std::stop_token& stop) {
  constexpr std::string_view kOperation = "receive datagram";
  if (stop.stop_requested()) {
    return support::fail(stopped(kOperation));
  }
  // Only a wait that can be stopped watches the wake-up socket.
  std::optional<std::stop_callback<WakeUp>> on_stop;
  if (wait.count() > 0 && stop.stop_possible()) {
    // If the stop is requested between the check above and here, stop_callback runs WakeUp at
    // once, so the byte is already queued and WSAPoll returns immediately.
    on_stop.emplace(stop, WakeUp{native(wake_)});
  }
  // Both entries are filled, but a count of 1 makes WSAPoll look only at the data socket.
  std::array<WSAPOLLFD, 2> ready = {{{native(handle_), POLLRDNORM, 0}, {native(wake_), POLLRDNORM, 0}}};
  const ULONG watched = on_stop ? 2 : 1;
  const auto started = std::chrono::steady_clock::now();
  auto left = std::max(wait, std::chrono::milliseconds{0});
  while (true) {
    const int polled = ::WSAPoll(ready.data(), watched, static_cast<INT>(left.count()));
    if (polled == SOCKET_ERROR) {
      return support::fail(socket_error(kOperation, "", ::WSAGetLastError()));
    }
    // When the wake-up byte arrived without a stop and the data socket is not ready, the loop
    // polls again with the time left.
    if (polled > 0 && watched == 2 && ready[1].revents != 0) {
      drain(native(wake_));
      if (stop.stop_requested()) {
        return support::fail(stopped(kOperation));
      }
      // Left by a stop request of an earlier wait that raced with its datagram: wait on.
    }
    if (polled > 0 && ready[0].revents != 0) {
      break;
    }
    // 0 from WSAPoll means its own time-out ran out with nothing ready.
    if (polled == 0) {
      return support::fail(
          SocketError{SocketErrorKind::TimedOut, WSAETIMEDOUT, "receive datagram: timed out"});
    }
    // Time left counts from the first poll, with elapsed time rounded up so retries never outlast
    // `wait`. For example, wait 500 ms and 120.3 ms elapsed gives 500 − 121 = 379 ms.
    left = wait - std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (left.count() <= 0) {
      return support::fail(
          SocketError{SocketErrorKind::TimedOut, WSAETIMEDOUT, "receive datagram: timed out"});
    }
  }
  sockaddr_storage from{};
  int from_length = sizeof from;
  // One datagram is read per call. The source address is filled even when the datagram is cut
  // short.
  const int n =
      ::recvfrom(native(handle_), reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0,
                 reinterpret_cast<sockaddr*>(&from), &from_length);
  if (n == SOCKET_ERROR) {
    const int code = ::WSAGetLastError();
    // For example, a 1500-byte datagram into a 512-byte buffer returns size 512, and the other 988
    // bytes are discarded.
    if (code == WSAEMSGSIZE) {
      return Received{buffer.size(), from_native(from)};  // cut to the buffer, as elsewhere
    }
    return support::fail(socket_error(kOperation, "", code));
  }
  return Received{static_cast<std::size_t>(n), from_native(from)};
}

support::Result<void, SocketError> UdpSocket::send_to(std::span<const std::byte> bytes,
                                                      const SocketAddress& to) {
  sockaddr_storage address{};
  const int length = to_native(to, address);
  // Success means the datagram was handed to the network stack, not that it was delivered.
  if (::sendto(native(handle_), reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
               0, reinterpret_cast<const sockaddr*>(&address), length) == SOCKET_ERROR) {
    return support::fail(socket_error("send datagram", to.to_string(), ::WSAGetLastError()));
  }
  return {};
}

// Both addresses must be IPv4: only their first four bytes are copied. interface_address picks the
// local interface that joins the group.
support::Result<void, SocketError> UdpSocket::join_multicast_v4(const IpAddress& group,
                                                                const IpAddress& interface_address) {
  ip_mreq request{};
  std::memcpy(&request.imr_multiaddr, group.bytes().data(), 4);
  std::memcpy(&request.imr_interface, interface_address.bytes().data(), 4);
  if (::setsockopt(native(handle_), IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&request),
                   sizeof request) != 0) {
    return support::fail(socket_error("join multicast group", group.to_string(), ::WSAGetLastError()));
  }
  return {};
}

}  // namespace platform
