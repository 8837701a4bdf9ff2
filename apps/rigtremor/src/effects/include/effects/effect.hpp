#pragma once
// The interface of one running effect. An effect takes car states, keeps its own signal state and
// yields one sample per output frame, with the zones it plays on and the gains that weight them.
//
// Threads: an effect is built on one thread and used on others (the effect thread calls update and
// reset, the output stream's thread next_sample); the owner serialises every call under the lock of
// the effect list. State an effect shares with a background task of its own guards itself.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "effects/oscillator.hpp"
#include "effects/seat.hpp"

namespace telemetry {
struct CarState;
}

namespace effects {

// One zone an effect plays on, with its amplitude.
struct ZoneAmplitude {
  SeatZone zone = SeatZone::SeatFrontLeft;
  float amplitude = 0.0f;
  friend bool operator==(const ZoneAmplitude&, const ZoneAmplitude&) = default;
};
using ZoneList = std::vector<ZoneAmplitude>;

// The seat and backrest gains an effect was built with, each times its relative gain.
struct ZoneGains {
  float seat = 0.0f;
  float backrest = 0.0f;
  friend bool operator==(const ZoneGains&, const ZoneGains&) = default;
};

// Customization values by name, each a JSON value as stored in effect sets and profiles.
using Customizations = std::map<std::string, nlohmann::json>;

class Effect {
 public:
  virtual ~Effect() = default;

  // "engine", "gearShift", "abs", "wheel_slip_<wheel>", "road_feel_front_rear_<side>".
  [[nodiscard]] virtual std::string name() const = 0;
  // The zones in list order; a later zone on a shared channel wins in the mixing. Fixed for the
  // effect's life (a mixer may read them once). No allocation.
  [[nodiscard]] virtual std::span<const ZoneAmplitude> active_zones() const = 0;
  // Fixed for the effect's life. No allocation.
  [[nodiscard]] virtual ZoneGains zone_gains() const = 0;
  // Takes the newest car state.
  virtual void update(const telemetry::CarState& state) = 0;
  // After a session ended (right after an update with an empty car state): leaves the effect
  // silent within half a period of its signal, without a step in the output.
  virtual void reset() = 0;
  // The relative gain of the settings the effect was built from.
  [[nodiscard]] virtual float gain() const = 0;
  // The customization values to store for this effect; nothing when it has none to report (never an
  // empty map). Allocates: settings and UI paths only.
  [[nodiscard]] virtual std::optional<Customizations> customizations() const = 0;
  // The next sample at the rate the effect was built for, always finite. Per frame; no allocation.
  virtual float next_sample() = 0;
  // The next out.size() samples, exactly as that many next_sample() calls would give them. Effects
  // whose state allows it render the block in one pass (the audio callback's path). A silent effect
  // (every sample of the block a zero, of either sign) may leave `out` unwritten and return false;
  // its state then advances as those samples would have advanced it. Otherwise true. No allocation.
  virtual bool next_samples(std::span<float> out) {
    for (float& sample : out) {
      sample = next_sample();
    }
    return true;
  }
  [[nodiscard]] virtual OscillatorState output_state() const = 0;
};

using EffectPtr = std::unique_ptr<Effect>;
using EffectList = std::vector<EffectPtr>;

}  // namespace effects
