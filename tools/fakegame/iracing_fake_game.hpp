#pragma once
// A fake iRacing: creates the game's mapping (header, variable headers, session text, rotating data
// lines) and data-valid event, and publishes lines the way the game does: the line first, then its
// tick count in the header, then the event.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ac_fake_game.hpp"
#include "gamelink/iracing.hpp"
#include "platform/named_event.hpp"
#include "platform/shared_memory.hpp"
#include "support/result.hpp"

namespace fakegame {

struct IracingVarSpec {
  std::string name;
  gamelink::IracingVarType type = gamelink::IracingVarType::Float;
  std::int32_t count = 1;
  std::string unit;
};

// Every variable the iRacing source reads, one element each, with the game's types.
[[nodiscard]] std::vector<IracingVarSpec> iracing_default_vars();
// A session text whose WeekendInfo.SimMode is `sim_mode` ("full" live, "replay" watching a replay).
[[nodiscard]] std::string iracing_session_yaml(std::string_view sim_mode);

// How new lines are announced: with the game's data-valid event, or with no event at all (the mapping
// as a Proton shared-memory bridge carries it to Linux).
enum class IracingSignal : std::uint8_t { Event, None };

class IracingFakeGame {
 public:
  // Creates the mapping and, unless `signal` is None, the event (names from
  // gamelink::iracing_names(prefix)) with `buffers` data lines (1 to 4) and room for
  // `session_capacity` bytes of session text; writes the header (layout version 2, status connected,
  // 60 ticks a second) and the variable headers.
  [[nodiscard]] static support::Result<IracingFakeGame, platform::Error> create(
      std::string_view prefix, std::vector<IracingVarSpec> vars = iracing_default_vars(),
      std::size_t buffers = 3, std::size_t session_capacity = 8192,
      IracingSignal signal = IracingSignal::Event);

  // Values of the next line, by variable name (first element); unknown names are ignored.
  void set_float(std::string_view name, float value);
  void set_double(std::string_view name, double value);
  void set_int(std::string_view name, std::int32_t value);
  void set_byte(std::string_view name, std::uint8_t value);

  // Writes the session text (cut to the capacity) and advances the session update counter.
  void set_session(std::string_view yaml);
  // Writes the session text in place without touching the counter, as a reader sees a text the game
  // is still writing (tests).
  void rewrite_session(std::string_view yaml);
  // Sets the header's status bits (bit 0: connected).
  void set_status(std::int32_t status);

  // Writes the pending values into the next buffer (round robin) with the next tick count and
  // signals the event (when there is one). A line the header places outside the mapping is left out (the tick
  // is still written).
  void publish();
  // Writes the pending values into buffer `index` with tick count `tick` and signals (tests).
  void publish_at(std::size_t index, std::int32_t tick);
  // Signals the data-valid event, when there is one.
  void signal();

  // The header as written, and a way to write another (tests of hostile headers).
  [[nodiscard]] gamelink::IracingHeader header();
  void write_header(const gamelink::IracingHeader& header);
  [[nodiscard]] std::size_t size() const { return mapping_.size(); }
  [[nodiscard]] std::int64_t lines_written() const { return lines_; }

 private:
  struct Slot {
    gamelink::IracingVarType type;
    std::size_t offset;
  };
  IracingFakeGame(platform::SharedMemoryWriter mapping, platform::NamedEvent event,
                  std::map<std::string, Slot, std::less<>> slots, std::size_t line_length,
                  std::size_t session_capacity);
  template <class T>
  void set(std::string_view name, T value);

  platform::SharedMemoryWriter mapping_;
  platform::NamedEvent event_;
  std::map<std::string, Slot, std::less<>> slots_;
  std::vector<std::byte> pending_;  // the next line
  std::size_t session_capacity_;
  std::int32_t tick_ = 0;
  std::size_t next_buffer_ = 0;
  std::int64_t lines_ = 0;
};

// Writes one frame of the scripted drive (see scripted_frame) as iRacing variables: a steady 30 m/s
// (108 km/h), rpm, gear and ABS as scripted, steering 0.5 rad, shock deflection as suspension travel.
void set_iracing_frame(IracingFakeGame& game, const Frame& frame);

}  // namespace fakegame
