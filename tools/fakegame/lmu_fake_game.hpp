#pragma once
// A fake Le Mans Ultimate: creates the thirteen buffers of our plug-in's contract and publishes them
// under the version protocol the way the plug-in does: a telemetry step per frame, scoring every
// fifth frame, Extended at start.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ac_fake_game.hpp"
#include "gamelink/lmu_contract.hpp"
#include "platform/shared_memory.hpp"
#include "support/result.hpp"

namespace fakegame {

// The player's car of the scripted drive: id 7, class "GT3", driving at 30 m/s among one other car.
inline constexpr std::int32_t kLmuPlayerId = 7;

class LmuFakeGame {
 public:
  // Creates the buffers (names from gamelink::lmu::mapping_name with `prefix`), zero-filled, and
  // publishes Extended and a first scoring page.
  [[nodiscard]] static support::Result<LmuFakeGame, platform::Error> create(
      std::string_view prefix, std::string vehicle_class = "GT3");

  // Publishes one telemetry step from the scripted frame; scoring every fifth frame.
  void write(const Frame& frame);
  // The player's telemetry record of the next step, for tests to adjust before publish_telemetry.
  void publish_telemetry(const gamelink::lmu::VehicleTelemetry& player);
  void publish_scoring();

  // The buffer's memory (tests).
  [[nodiscard]] std::span<std::byte> bytes(gamelink::lmu::Buffer buffer);
  [[nodiscard]] std::int64_t frames_written() const { return frames_; }

 private:
  explicit LmuFakeGame(std::vector<platform::SharedMemoryWriter> buffers, std::string vehicle_class);

  std::vector<platform::SharedMemoryWriter> buffers_;  // in contract order
  std::string vehicle_class_;
  std::int64_t frames_ = 0;
};

// The player's telemetry record for a scripted frame.
[[nodiscard]] gamelink::lmu::VehicleTelemetry lmu_player_telemetry(const Frame& frame);

}  // namespace fakegame
