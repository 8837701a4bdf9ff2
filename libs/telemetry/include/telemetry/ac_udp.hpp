#pragma once
// Assetto Corsa over its UDP remote-telemetry protocol: the datagram records, the client (socket,
// receive thread, shared state, message channel) and the `Ac` source.
//
// The client sends a handshake to the game (127.0.0.1:9996), subscribes once the game answers, and
// keeps the latest handshake reply, car-state record and lap record. Datagrams are received whole
// (into a buffer larger than any the game sends), told apart by their exact length (408 handshake
// reply, 328 car state, 212 lap; every other length is skipped) and accepted only from the game: its
// port, and its address or, when that is one of this machine's, any address of this machine (a game
// bound to the any-address answers from the address the request reached it at). One second of
// silence after a handshake forgets the session and starts over.
// Log targets: telemetry::ac_udp_client (the client, debug), telemetry::source::ac (the source).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>

#include "gamelink/ports.hpp"
#include "platform/udp_socket.hpp"
#include "support/clock.hpp"
#include "telemetry/car_state.hpp"
#include "telemetry/source.hpp"

namespace telemetry {

inline constexpr std::size_t kAcHandshakeSize = 408;
inline constexpr std::size_t kAcCarInfoSize = 328;
inline constexpr std::size_t kAcLapSize = 212;
// The receive buffer: larger than any datagram the game sends, so that a longer one is never cut to a
// length that would be decoded.
inline constexpr std::size_t kAcReceiveBuffer = 2048;

enum class AcOperation : std::uint32_t { Handshake = 0, Subscribe = 1, Dismiss = 3 };
// The 12-byte request: identifier 0, version 1, the operation.
[[nodiscard]] std::array<std::byte, 12> ac_request(AcOperation operation);

// A 50-unit UTF-16 text field: units up to the first '%' (NUL is not an end), invalid ones as U+FFFD.
[[nodiscard]] std::string decode_ac_text(std::span<const std::byte> field);

struct AcHandshakeResponse {
  std::string car_name;
  std::string driver_name;
  std::int32_t identifier = 0;
  std::int32_t version = 0;
  std::string track_name;
  std::string track_config;
  friend bool operator==(const AcHandshakeResponse&, const AcHandshakeResponse&) = default;
};

struct AcRtLap {
  std::int32_t car_identifier_number = 0;
  std::int32_t lap = 0;
  std::string driver_name;
  std::string car_name;
  std::int32_t time = 0;
  friend bool operator==(const AcRtLap&, const AcRtLap&) = default;
};

// A car-state datagram, kept whole. Equality compares the identifier, every integer, flag and float
// (floats by value: NaN differs from itself, 0.0 equals -0.0); unused bytes take no part.
struct AcRtCarInfo {
  std::array<std::byte, kAcCarInfoSize> bytes{};

  template <class T>
  [[nodiscard]] T at(std::size_t offset) const;
  [[nodiscard]] bool flag(std::size_t offset) const { return bytes[offset] != std::byte{0}; }
  friend bool operator==(const AcRtCarInfo& a, const AcRtCarInfo& b);
};

using AcUdpMessage = std::variant<AcHandshakeResponse, AcRtCarInfo, AcRtLap>;

// The record of one datagram by its length, or nothing for other lengths.
[[nodiscard]] std::optional<AcUdpMessage> decode_ac_datagram(std::span<const std::byte> datagram);
// Debug texts of the records ("HandshakeResponse { car_name: \"...\", ... }").
[[nodiscard]] std::string debug_text(const AcHandshakeResponse& record);
[[nodiscard]] std::string debug_text(const AcRtLap& record);

// The conversion of one car-state record.
[[nodiscard]] CarState car_state_from_ac(const AcRtCarInfo& info, double ms_since_last_update,
                                         support::Uint128 ms_since_epoch);

struct AcUdpOptions {
  // The game's address: requests go there and only its datagrams are accepted (from its port; from
  // any address of this machine when this is one).
  platform::SocketAddress game{platform::IpAddress::v4_loopback(), 9996};
  gamelink::PortsConfig* ports = nullptr;  // nullptr: the process-wide endpoint file
  support::Clock* clock = &support::system_clock();
};

// What a client shares with the readers of its records: the socket, the latest records, the latest
// decoded datagram (a latest-value channel) and whose turn it is to receive. Defined with the client.
class AcUdpLink;

// One client: its socket and receive thread ("rt-ac-udp"). While a reader waits for a car state
// (get_telemetry), the reader receives and handles the datagrams itself and the thread stands aside,
// so a datagram wakes one thread, not two; the thread takes receiving back once readers have been
// gone for 100 ms. Releasing the client sends the dismiss request, stops and joins the thread at once
// and closes the socket (a waiting reader then sees the channel closed).
class AcUdpClient {
 public:
  // Binds `local` and starts the receive thread. The error reads "Failed to bind to socket: <cause>".
  static support::Result<std::unique_ptr<AcUdpClient>, std::string> create(
      const platform::SocketAddress& local, const AcUdpOptions& options);
  AcUdpClient(const AcUdpClient&) = delete;
  AcUdpClient& operator=(const AcUdpClient&) = delete;
  ~AcUdpClient();

  [[nodiscard]] std::optional<AcHandshakeResponse> handshake() const;
  [[nodiscard]] std::optional<AcRtCarInfo> car_info() const;
  [[nodiscard]] std::optional<AcRtLap> lap() const;
  [[nodiscard]] platform::SocketAddress local_address() const;
  // The readers' handle (the source's receiver slot holds it).
  [[nodiscard]] const std::shared_ptr<AcUdpLink>& link() const { return link_; }

 private:
  explicit AcUdpClient(std::shared_ptr<AcUdpLink> link);

  std::shared_ptr<AcUdpLink> link_;
  std::jthread thread_;  // last: stopped and joined first
};

// The `Ac` source: its own polling loop (client creation and a data wait of up to 30 s instead of the
// common attempt) and get_telemetry, which waits up to 1 s for a car-state record that differs from the
// last one converted.
class AcUdpSource final : public SourceDriver {
 public:
  explicit AcUdpSource(AcUdpOptions options = {});
  ~AcUdpSource() override;

  [[nodiscard]] SourceKind kind() const override { return SourceKind::Ac; }
  [[nodiscard]] std::optional<SessionInfo> sim_state() const override;
  void start_polling() override;
  void stop_polling() override;
  support::Result<CarState, PollError> get_telemetry(SourceCursor& cursor,
                                                     const gamelink::WaitBudget& budget) override;

  // What the polling thread shares with the source (defined with the loop).
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::mutex run_mutex_;  // guards run_
  std::jthread run_;
};

template <class T>
T AcRtCarInfo::at(std::size_t offset) const {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

}  // namespace telemetry
