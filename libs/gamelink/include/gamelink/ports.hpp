#pragma once
// ports.toml: the per-game UDP endpoint file. It lets the user override, per game, the IP address and
// the port that the game's reader binds, joins or sends to; "auto" keeps the reader's own default.
//
// The file is loaded at most once per process (init_ports_config, called by the start-up task); every
// UDP reader asks udp_endpoint_for when it connects. A missing file is created with the default text;
// an existing one is never rewritten. A file that does not parse gives four auto entries (logged at
// gamelink::ports) and stays as it is.
#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/udp_socket.hpp"
#include "support/result.hpp"

namespace gamelink {

// The games that send telemetry over UDP, as table keys of the file.
enum class UdpGame : std::uint8_t { AssettoCorsa = 0, ProjectMotorRacing = 1, F1_24 = 2, F1_25 = 3 };
inline constexpr std::size_t kUdpGameCount = 4;

// "assetto_corsa", "project_motor_racing", "f1_24", "f1_25".
[[nodiscard]] std::string_view table_key(UdpGame game);

// One game's entry. An absent ip or port is "auto": the reader's default applies.
struct UdpConnectionConfig {
  std::optional<platform::IpAddress> ip;
  std::optional<std::uint16_t> port;
  std::optional<std::string> error;  // kept with the entry; nothing consults it
  friend bool operator==(const UdpConnectionConfig&, const UdpConnectionConfig&) = default;
};

// The whole file: one entry per UdpGame, in UdpGame order.
struct UdpSimPortConfig {
  std::array<UdpConnectionConfig, kUdpGameCount> entries{};
  [[nodiscard]] const UdpConnectionConfig& entry(UdpGame game) const {
    return entries[static_cast<std::size_t>(game)];
  }
  friend bool operator==(const UdpSimPortConfig&, const UdpSimPortConfig&) = default;
};

// The default file: four tables with ip and port "auto" (15 lines, 162 bytes).
inline constexpr std::string_view kDefaultPortsToml =
    "[assetto_corsa]\nip = \"auto\"\nport = \"auto\"\n\n"
    "[project_motor_racing]\nip = \"auto\"\nport = \"auto\"\n\n"
    "[f1_24]\nip = \"auto\"\nport = \"auto\"\n\n"
    "[f1_25]\nip = \"auto\"\nport = \"auto\"\n";

// Reads the file's bytes by the schema. The error text is what follows "UDPSimPortConfig
// Deserialization failed: " in the log: the UTF-8 error, the TOML reader's error with its location, or
// one of the schema's texts ("missing field `f1_25`", "expected 'auto' or a valid value, got '-1':
// invalid digit found in string", ...), led by its location in the file when it has one.
[[nodiscard]] support::Result<UdpSimPortConfig, std::string> parse_ports_toml(std::string_view bytes);
// The file's text form (tables in entry order; the default config gives kDefaultPortsToml).
[[nodiscard]] std::string write_ports_toml(const UdpSimPortConfig& config);

// The endpoint state of one process: the loaded entries behind a one-time gate. Thread-safe.
class PortsConfig {
 public:
  // Runs the load once: creates a missing file with the default text (failure dropped), reads and
  // parses it; on failure logs and keeps the default entries. Later calls return at once.
  void init(const std::filesystem::path& path);
  // The address `game`'s reader uses: the entry's ip and port where set, the defaults where auto.
  // Closes the gate without a load when none has run (the entries then stay default). Waits for a
  // load running on another thread.
  [[nodiscard]] platform::SocketAddress endpoint_for(UdpGame game, const platform::IpAddress& default_ip,
                                                     std::uint16_t default_port);
  [[nodiscard]] std::optional<std::filesystem::path> path() const;

 private:
  void load(const std::filesystem::path& path);

  std::once_flag gate_;
  mutable std::shared_mutex entries_mutex_;  // guards entries_
  UdpSimPortConfig entries_;
  mutable std::shared_mutex path_mutex_;  // guards path_
  std::optional<std::filesystem::path> path_;
};

// The process-wide state used by the shipped readers.
PortsConfig& process_ports_config();
inline void init_ports_config(const std::filesystem::path& path) {
  process_ports_config().init(path);
}
[[nodiscard]] inline platform::SocketAddress udp_endpoint_for(UdpGame game,
                                                              const platform::IpAddress& default_ip,
                                                              std::uint16_t default_port) {
  return process_ports_config().endpoint_for(game, default_ip, default_port);
}

}  // namespace gamelink
