#pragma once
// A network of the test's own (Linux): the calling thread moves into a new network namespace, brings
// its loopback interface up and gives it one more IPv4 address, so a test can use an address of this
// machine that is not 127.0.0.1 without touching the host's network. Only the calling thread and the
// threads it starts afterwards (with the sockets they make) live in it; it goes with the last of them.
// Needs CAP_SYS_ADMIN (root, as CI runs; elsewhere under `unshare -rn`).
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace telemetry::testing {

namespace private_network_detail {

inline std::string failed(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// The interface `name`'s flags with IFF_UP set.
inline std::optional<std::string> bring_up(int fd, const char* name) {
  ifreq request{};
  std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    return failed(std::string("read the flags of ") + name);
  }
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
    return failed(std::string("bring up ") + name);
  }
  return std::nullopt;
}

}  // namespace private_network_detail

// Enters a network namespace of its own whose loopback interface is up and also holds `address`
// (IPv4 dotted decimal, as "lo:1" with its class's netmask). Nothing on success; otherwise why not.
inline std::optional<std::string> enter_private_network(const char* address) {
  using namespace private_network_detail;
  if (::unshare(CLONE_NEWNET) != 0) {
    return failed("create a network namespace (it needs root, or a run under unshare -rn)");
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return failed("open a socket for the interface settings");
  }
  std::optional<std::string> error = bring_up(fd, "lo");
  if (!error) {
    ifreq request{};
    std::strncpy(request.ifr_name, "lo:1", IFNAMSIZ - 1);
    auto* in = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
    in->sin_family = AF_INET;
    if (::inet_pton(AF_INET, address, &in->sin_addr) != 1) {
      error = std::string("not an IPv4 address: ") + address;
    } else if (::ioctl(fd, SIOCSIFADDR, &request) != 0) {
      error = failed(std::string("give the loopback interface the address ") + address);
    } else {
      error = bring_up(fd, "lo:1");
    }
  }
  ::close(fd);
  return error;
}

}  // namespace telemetry::testing
