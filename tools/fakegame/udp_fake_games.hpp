#pragma once
// Fake games that send UDP telemetry: F1 24/25, Project Motor Racing and an Assetto Corsa
// remote-telemetry server. Each writes the game's own settings file where the game has one (so the
// reader's settings edit runs for real) and sends scripted frames built from scripted_frame().
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ac_fake_game.hpp"
#include "platform/udp_socket.hpp"
#include "support/result.hpp"

namespace fakegame {

struct UdpFakeOptions {
  int edition = 24;               // F1: 24 or 25
  std::uint8_t player_index = 0;  // F1: the player's car entry
  // F1 and PMR: the port the game sends to (0: a free one, written to the settings file). Assetto
  // Corsa: the port it listens on (default 9996).
  std::uint16_t port = 0;
  // PMR: the host the game sends to (a unicast or multicast IPv4 address). Assetto Corsa: the address
  // it listens on.
  std::string address = "127.0.0.1";
  // The folder the game's "My Games/..." settings file is written under (F1, PMR; nothing: none).
  std::optional<std::filesystem::path> documents;
};

class UdpFakeGame {
 public:
  virtual ~UdpFakeGame() = default;
  // Sends one frame of the scripted drive.
  virtual void step(const Frame& frame) = 0;
  // What it sends to / listens on, for the progress line.
  [[nodiscard]] virtual std::string describe() const = 0;
  [[nodiscard]] std::int64_t frames_sent() const { return frames_; }

 protected:
  std::int64_t frames_ = 0;
};

// "f1", "pmr", "ac-server"; nothing for other names.
[[nodiscard]] bool is_udp_game(std::string_view name);
[[nodiscard]] support::Result<std::unique_ptr<UdpFakeGame>, std::string> make_udp_fake_game(
    std::string_view name, const UdpFakeOptions& options);

}  // namespace fakegame
