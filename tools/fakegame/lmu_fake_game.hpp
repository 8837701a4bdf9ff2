#pragma once
// A fake Le Mans Ultimate: drives our plug-in's core (plugins/lmu) the way the game does, one
// telemetry step per frame (the game's physics clock advancing 0.02 s a step) and a scoring update
// every fifth frame, over the thirteen buffers mapped as named shared memory.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ac_fake_game.hpp"
#include "gamelink/lmu_contract.hpp"
#include "lmu_plugin/plugin_core.hpp"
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
  // One physics step: the player's record and one other car's, through the plug-in core.
  void publish_telemetry(const gamelink::lmu::VehicleTelemetry& player);
  void publish_scoring();

  [[nodiscard]] std::int64_t frames_written() const { return frames_; }

 private:
  // Maps the buffers as named shared memory for the core.
  class Host final : public lmu_plugin::BufferHost {
   public:
    explicit Host(std::string prefix) : prefix_(std::move(prefix)) {}
    std::span<std::byte> map(gamelink::lmu::Buffer buffer) override;
    void release(gamelink::lmu::Buffer buffer) override;

   private:
    std::string prefix_;
    std::array<std::optional<platform::SharedMemoryWriter>, gamelink::lmu::kBufferCount> writers_;
  };

  LmuFakeGame(std::unique_ptr<Host> host, std::unique_ptr<lmu_plugin::Settings> settings,
              std::unique_ptr<lmu_plugin::PluginCore> core, std::string vehicle_class);

  std::unique_ptr<Host> host_;
  std::unique_ptr<lmu_plugin::Settings> settings_;
  std::unique_ptr<lmu_plugin::PluginCore> core_;  // after the host and the settings: released first
  std::string vehicle_class_;
  std::int64_t frames_ = 0;
};

// The player's telemetry record for a scripted frame.
[[nodiscard]] gamelink::lmu::VehicleTelemetry lmu_player_telemetry(const Frame& frame);

}  // namespace fakegame
