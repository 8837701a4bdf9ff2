// UDP sockets on BSD sockets; receive waits through poll(2), on the socket and on an eventfd that a
// stop request writes to.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/udp_socket.hpp"

namespace platform {

namespace {

// Picks the kind from the errno value: EAGAIN or EWOULDBLOCK give WouldBlock, ECONNRESET or
// ECONNREFUSED give ConnectionReset, and anything else gives Other. The message reads "operation
// (context): strerror text", and the parentheses are left out when the context is empty.
SocketError socket_error(std::string_view operation, std::string_view context, int code) {
  SocketErrorKind kind = SocketErrorKind::Other;
  if (code == EAGAIN || code == EWOULDBLOCK) {
    kind = SocketErrorKind::WouldBlock;
  } else if (code == ECONNRESET || code == ECONNREFUSED) {
    kind = SocketErrorKind::ConnectionReset;
  }
  std::string message(operation);
  if (!context.empty()) {
    message += " (";
    message += context;
    message += ")";
  }
  message += ": ";
  message += std::strerror(code);
  return {kind, code, std::move(message)};
}

// No system call failed here, so ETIMEDOUT is supplied as the code, and callers always see a
// non-zero code next to the TimedOut kind.
SocketError timed_out(std::string_view operation) {
  return {SocketErrorKind::TimedOut, ETIMEDOUT, std::string(operation) + ": timed out"};
}

// Like timed_out, this supplies ECANCELED as the code for a wait that a stop request ended.
SocketError stopped(std::string_view operation) {
  return {SocketErrorKind::Stopped, ECANCELED, std::string(operation) + ": stopped"};
}

// Run by a stop request (on the requesting thread): makes the eventfd readable.
struct WakeUp {
  // The socket's eventfd; receive_from watches it in poll next to the socket.
  int fd;
  // Adds 1 to the eventfd counter, which makes it readable for poll. The write is repeated only
  // when a signal interrupts it.
  void operator()() const noexcept {
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
};

// One read of an eventfd returns its counter and resets it to zero, so any number of wake-ups is
// cleared at once. The eventfd is non-blocking, so a read with nothing pending returns at once.
void drain(int fd) {
  std::uint64_t count = 0;
  while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

// Zeroes the storage and fills in a sockaddr_in or a sockaddr_in6, chosen by the IP version. It
// returns that struct's length, which bind and sendto need next to the pointer. Port and flow info
// go to network byte order; the scope id is stored as it is.
socklen_t to_native(const SocketAddress& address, sockaddr_storage& out) {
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

// Any family other than AF_INET6 is read as IPv4, so the storage must hold an address written by
// the kernel.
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

}  // namespace

// The socket's family follows the local address, so an IPv4 address gives an AF_INET socket and
// any other address gives AF_INET6.
support::Result<UdpSocket, SocketError> UdpSocket::bind(const SocketAddress& local) {
  const std::string context = local.to_string();
  const int fd = ::socket(local.ip.is_v4() ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return support::fail(socket_error("create socket", context, errno));
  }
  // The eventfd is non-blocking so that drain never blocks on it.
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    // errno is saved first because close may overwrite it.
    const int code = errno;
    ::close(fd);
    return support::fail(socket_error("create socket wake-up", context, code));
  }
  // The descriptors are wrapped before bind, so a failed bind closes both through the destructor
  // when socket goes out of scope.
  UdpSocket socket(fd, wake);
  sockaddr_storage native{};
  const auto length = to_native(local, native);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&native), length) != 0) {
    return support::fail(socket_error("bind socket", context, errno));
  }
  return socket;
}

// -1 marks the moved-from object as empty, so its destructor closes nothing.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), wake_(std::exchange(other.wake_, -1)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    wake_ = std::exchange(other.wake_, -1);
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  close();
}

// Each descriptor is closed at most once and then set to -1, so calling close again, or the
// destructor after it, does nothing.
void UdpSocket::close() noexcept {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
  if (wake_ >= 0) {
    ::close(static_cast<int>(wake_));
    wake_ = -1;
  }
}

support::Result<SocketAddress, SocketError> UdpSocket::local_address() const {
  sockaddr_storage native{};
  socklen_t length = sizeof native;
  if (::getsockname(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&native), &length) != 0) {
    return support::fail(socket_error("local address", "", errno));
  }
  return from_native(native);
}

support::Result<UdpSocket::Received, SocketError> UdpSocket::receive_from(std::span<std::byte> buffer,
                                                                          std::chrono::milliseconds wait,
                                                                          const std::stop_token& stop) {
  constexpr std::string_view kOperation = "receive datagram";
  // A stop that was already requested ends the call before any wait or read.
  if (stop.stop_requested()) {
    return support::fail(stopped(kOperation));
  }
  const int fd = static_cast<int>(handle_);
  // A wait of 0 takes only what is already there: the non-blocking read below, nothing to wake.
  if (wait.count() > 0) {
    const int wake = static_cast<int>(wake_);
    // The callback stays registered only for this wait. If a stop has already been requested when
    // it is registered, the callback runs at once, and poll then finds the eventfd readable.
    std::optional<std::stop_callback<WakeUp>> on_stop;
    if (stop.stop_possible()) {
      on_stop.emplace(stop, WakeUp{wake});
    }
    std::array<pollfd, 2> ready = {{{fd, POLLIN, 0}, {wake, POLLIN, 0}}};
    // Without a possible stop, nothing writes the eventfd, so only the socket is watched.
    const nfds_t watched = on_stop ? 2 : 1;
    const auto started = std::chrono::steady_clock::now();
    auto left = wait;
    while (true) {
      const int polled = ::poll(ready.data(), watched, static_cast<int>(left.count()));
      // When a signal interrupts poll (EINTR), the checks below are skipped and the remaining time
      // is worked out again.
      if (polled < 0 && errno != EINTR) {
        return support::fail(socket_error(kOperation, "", errno));
      }
      if (polled > 0 && watched == 2 && ready[1].revents != 0) {
        drain(wake);
        if (stop.stop_requested()) {
          return support::fail(stopped(kOperation));
        }
        // Left by a stop request of an earlier wait that raced with its datagram: wait on.
      }
      if (polled > 0 && ready[0].revents != 0) {
        break;
      }
      // poll returned 0, so the whole remaining time ran out with nothing readable.
      if (polled == 0) {
        return support::fail(timed_out(kOperation));
      }
      // Rounding the elapsed time up keeps the loop from waiting past the deadline. For example,
      // with a wait of 100 ms and 30.2 ms gone, the elapsed time rounds up to 31, so 69 ms are
      // left.
      left = wait - std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      if (left.count() <= 0) {
        return support::fail(timed_out(kOperation));
      }
    }
  }
  sockaddr_storage from{};
  socklen_t from_length = sizeof from;
  // MSG_DONTWAIT is used even after poll: if another reader has already taken the datagram, the
  // call returns EAGAIN instead of blocking.
  const auto n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                            reinterpret_cast<sockaddr*>(&from), &from_length);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return support::fail(timed_out(kOperation));  // nothing there (or another reader was first)
    }
    return support::fail(socket_error(kOperation, "", errno));
  }
  return Received{static_cast<std::size_t>(n), from_native(from)};
}

support::Result<void, SocketError> UdpSocket::send_to(std::span<const std::byte> bytes,
                                                      const SocketAddress& to) {
  sockaddr_storage native{};
  const auto length = to_native(to, native);
  // The length that to_native returns tells sendto whether the address is IPv4 or IPv6.
  const auto n = ::sendto(static_cast<int>(handle_), bytes.data(), bytes.size(), 0,
                          reinterpret_cast<const sockaddr*>(&native), length);
  if (n < 0) {
    return support::fail(socket_error("send datagram", to.to_string(), errno));
  }
  return {};
}

// Copies the first 4 bytes of each address into an ip_mreq, so both addresses are used as IPv4.
support::Result<void, SocketError> UdpSocket::join_multicast_v4(const IpAddress& group,
                                                                const IpAddress& interface_address) {
  ip_mreq request{};
  std::memcpy(&request.imr_multiaddr, group.bytes().data(), 4);
  std::memcpy(&request.imr_interface, interface_address.bytes().data(), 4);
  if (::setsockopt(static_cast<int>(handle_), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
    return support::fail(socket_error("join multicast group", group.to_string(), errno));
  }
  return {};
}

}  // namespace platform
