#pragma once
// A fake Assetto Corsa family game: creates the three named pages of ACC, AC Evo or AC Rally and
// writes scripted frames into them, the way the game does (fields first, packet counter last).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gamelink/ac_pages.hpp"
#include "platform/shared_memory.hpp"
#include "support/result.hpp"

namespace fakegame {

enum class Family : std::uint8_t { Acc, AcEvo, AcRally };

// "acc", "acevo", "acrally".
[[nodiscard]] std::optional<Family> parse_family(std::string_view name);

// One frame of the scripted drive at `seconds` into it: rpm ramps up through each gear and drops at
// the shift (a gear every 2 s, 1 to 6), ABS acts for half a second in every 3, wheel slip and
// suspension travel oscillate, steering input stays 0.5 (car id 7: 141.5 degrees in ACC).
struct Frame {
  gamelink::AcPhysics physics;
  std::int32_t completed_laps = 0;
  std::int32_t player_car_id = 7;
};
[[nodiscard]] Frame scripted_frame(double seconds);

class AcFakeGame {
 public:
  // Creates the pages (names from gamelink's mapping names with `prefix`) and writes the static page
  // and a first graphics page (status live).
  [[nodiscard]] static support::Result<AcFakeGame, platform::Error> create(Family family,
                                                                           std::string_view prefix);

  // Writes one frame: physics every time, graphics every `graphics_every`-th frame. The packet
  // counters advance by one per page written.
  void write(const Frame& frame, int graphics_every = 4);
  // Sets the graphics status (ACC: 0 off, 1 replay, 2 live, 3 pause).
  void set_status(std::int32_t status);

  [[nodiscard]] Family family() const { return family_; }
  [[nodiscard]] std::int64_t frames_written() const { return frames_; }

 private:
  AcFakeGame(Family family, platform::SharedMemoryWriter physics, platform::SharedMemoryWriter graphics,
             platform::SharedMemoryWriter static_page);
  void write_graphics(const Frame& frame);

  Family family_;
  platform::SharedMemoryWriter physics_;
  platform::SharedMemoryWriter graphics_;
  platform::SharedMemoryWriter static_;
  std::int32_t physics_counter_ = 0;
  std::int32_t graphics_counter_ = 0;
  std::int32_t status_ = 2;
  std::int64_t frames_ = 0;
};

}  // namespace fakegame
