// UDP sockets on loopback, and the address texts.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/udp_socket.hpp"

namespace {

using platform::IpAddress;
using platform::SocketAddress;
using platform::SocketErrorKind;
using platform::UdpSocket;
using namespace std::chrono_literals;

// Copies each character as one byte, with no terminator added.
std::vector<std::byte> bytes_of(std::string_view text) {
  std::vector<std::byte> out;
  for (char c : text) {
    out.push_back(static_cast<std::byte>(c));
  }
  return out;
}

// Only plain dotted quads with no leading zeros or spaces, and bare IPv6 text, are accepted;
// brackets and zone suffixes are refused. IPv6 comes back lowercase, with the longest run of zero
// groups written as ::, the first run when two are equally long: "2001:db8:0:0:1:0:0:1" gives
// "2001:db8::1:0:0:1".
TEST(IpAddressText, ParsesOnlyStrictForms) {
  struct Case {
    std::string text;
    std::optional<std::string> canonical;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "127.0.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"239.1.2.3", "239.1.2.3"},
      {"256.0.0.1", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1..3.4", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"localhost", std::nullopt},
      {"AUTO", std::nullopt},
      {"", std::nullopt},
      {"::1", "::1"},
      {"::", "::"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"fe80::1:0:0:0", "fe80::1:0:0:0"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6:7", std::nullopt},
      {"1::2::3", std::nullopt},
      {"12345::1", std::nullopt},
      {"[::1]", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = IpAddress::parse(c.text);
    // A wrong accept-or-refuse result stops the test; the canonical text is compared only for
    // names that were accepted.
    ASSERT_EQ(parsed.has_value(), c.canonical.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->to_string(), *c.canonical) << c.text;
    }
  }
}

TEST(IpAddressText, TellsIpv4MulticastApart) {
  EXPECT_TRUE(IpAddress::parse("224.0.0.1")->is_multicast_v4());
  EXPECT_TRUE(IpAddress::parse("239.255.255.255")->is_multicast_v4());
  EXPECT_FALSE(IpAddress::parse("240.0.0.1")->is_multicast_v4());
  EXPECT_FALSE(IpAddress::parse("127.0.0.1")->is_multicast_v4());
  // An IPv6 address is put in brackets before the port, so its colons can't be mistaken for the
  // port separator.
  EXPECT_EQ((SocketAddress{*IpAddress::parse("::1"), 5606}.to_string()), "[::1]:5606");
}

TEST(UdpSocketLoopback, DatagramsTravelBothWaysAndNameTheirSender) {
  // Port 0 lets the system pick a free port, which local_address then reports.
  auto a = UdpSocket::bind({IpAddress::v4_loopback(), 0});
  auto b = UdpSocket::bind({IpAddress::v4_loopback(), 0});
  ASSERT_TRUE(a && b);
  const auto a_address = *a->local_address();
  const auto b_address = *b->local_address();
  ASSERT_NE(a_address.port, 0);

  ASSERT_TRUE(a->send_to(bytes_of("hello"), b_address));
  std::array<std::byte, 3> small{};
  // A 5-byte datagram arrives in a 3-byte buffer, and the expected size is the 3 bytes that fit.
  auto received = b->receive_from(small, 5000ms);
  ASSERT_TRUE(received) << received.error().text();
  EXPECT_EQ(received->size, 3U);  // cut to the buffer
  // The sender is reported as a's bound address, so it can serve directly as the reply target.
  EXPECT_EQ(received->from, a_address);

  ASSERT_TRUE(b->send_to(bytes_of("back"), received->from));
  std::array<std::byte, 16> buffer{};
  received = a->receive_from(buffer, 5000ms);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->size, 4U);
  EXPECT_EQ(static_cast<char>(buffer[0]), 'b');
}

TEST(UdpSocketLoopback, AnEmptyWaitTimesOut) {
  auto socket = UdpSocket::bind({IpAddress::v4_loopback(), 0});
  ASSERT_TRUE(socket);
  std::array<std::byte, 16> buffer{};
  auto received = socket->receive_from(buffer, 20ms);
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error().kind, SocketErrorKind::TimedOut);
  // A zero wait also fails with TimedOut instead of blocking.
  received = socket->receive_from(buffer, 0ms);
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error().kind, SocketErrorKind::TimedOut);
}

TEST(UdpSocketLoopback, AStopEndsAWaitAtOnceAndLeavesLaterWaitsAlone) {
  auto socket = UdpSocket::bind({IpAddress::v4_loopback(), 0});
  ASSERT_TRUE(socket);
  std::array<std::byte, 16> buffer{};
  {
    std::stop_source stop;
    std::jthread stopper([&] {
      std::this_thread::sleep_for(50ms);
      stop.request_stop();
    });
    const auto before = std::chrono::steady_clock::now();
    // A 60-second wait must end with Stopped soon after the other thread stops the token, about 50
    // ms in.
    auto received = socket->receive_from(buffer, 60s, stop.get_token());
    ASSERT_FALSE(received);
    EXPECT_EQ(received.error().kind, SocketErrorKind::Stopped);
    // Far below the wait; generous for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  }
  // A token stopped beforehand wins over a datagram that is already there.
  ASSERT_TRUE(socket->send_to(bytes_of("queued"), *socket->local_address()));
  std::stop_source stopped;
  stopped.request_stop();
  // The datagram just sent is already queued, yet the stopped token must give Stopped; the
  // datagram stays and is received by the next wait.
  auto received = socket->receive_from(buffer, 5000ms, stopped.get_token());
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error().kind, SocketErrorKind::Stopped);
  // Later waits with a live token take the datagram and time out as usual.
  std::stop_source live;
  received = socket->receive_from(buffer, 5000ms, live.get_token());
  ASSERT_TRUE(received) << received.error().text();
  EXPECT_EQ(received->size, 6U);
  // With the queue empty again, a live token lets the wait time out as usual.
  received = socket->receive_from(buffer, 20ms, live.get_token());
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error().kind, SocketErrorKind::TimedOut);
}

TEST(UdpSocketLoopback, BindingATakenPortFailsWithTheAddressInTheMessage) {
  auto first = UdpSocket::bind({IpAddress::v4_loopback(), 0});
  ASSERT_TRUE(first);
  const auto taken = *first->local_address();
  auto second = UdpSocket::bind(taken);
  ASSERT_FALSE(second);
  // The message must carry the address that failed, in the form "bind socket (<address>): ".
  EXPECT_NE(second.error().text().find("bind socket (" + taken.to_string() + "): "), std::string::npos)
      << second.error().text();
}

TEST(UdpSocketLoopback, IpV6LoopbackWorksToo) {
  auto socket = UdpSocket::bind({*IpAddress::parse("::1"), 0});
  // The test is skipped when ::1 can't be bound on this machine.
  if (!socket) {
    GTEST_SKIP() << "no IPv6 loopback here: " << socket.error().text();
  }
  const auto address = *socket->local_address();
  ASSERT_TRUE(socket->send_to(bytes_of("six"), address));
  std::array<std::byte, 8> buffer{};
  auto received = socket->receive_from(buffer, 5000ms);
  ASSERT_TRUE(received);
  // The datagram's sender must be reported as an IPv6 address.
  EXPECT_FALSE(received->from.ip.is_v4());
}

}  // namespace
