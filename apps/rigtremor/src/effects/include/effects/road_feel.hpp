#pragma once
// The road-feel effect: the more an axle's suspension travel varies over the last ten car states,
// the stronger and lower-pitched the vibration on that axle's zones. One object per side: the front
// side on the front seat zones, the rear side on the backrest zones.
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "effects/effect.hpp"

namespace effects {

struct UiEffect;
struct EffectEnv;

enum class RoadSide : std::uint8_t { Front, Rear };

// "front", "rear".
std::string_view road_side_text(RoadSide side);

// Population standard deviation in single precision; nothing for an empty list.
std::optional<float> std_dev(std::span<const float> values);

class RoadFeelFrontRear final : public Effect {
 public:
  static constexpr std::size_t kRingSize = 10;

  // A still road: silent at 38 Hz until the first update.
  RoadFeelFrontRear(RoadSide side, ZoneList zones, float relative_gain, float seat_gain, float backrest_gain,
                    std::uint32_t sample_rate);

  [[nodiscard]] std::string name() const override;
  [[nodiscard]] std::span<const ZoneAmplitude> active_zones() const override { return zones_; }
  [[nodiscard]] ZoneGains zone_gains() const override {
    return {seat_gain_ * relative_gain_, backrest_gain_ * relative_gain_};
  }
  void update(const telemetry::CarState& state) override;
  // Forgets the travels (the next session starts from a still road) and ends the vibration at the
  // next zero crossing.
  void reset() override;
  [[nodiscard]] float gain() const override { return relative_gain_; }
  // Always nothing.
  [[nodiscard]] std::optional<Customizations> customizations() const override;
  float next_sample() override { return oscillator_.next_sample(); }
  bool next_samples(std::span<float> out) override { return oscillator_.next_samples(out); }
  [[nodiscard]] OscillatorState output_state() const override { return oscillator_.state(); }

  [[nodiscard]] RoadSide side() const { return side_; }

  // The level of one wheel's travel deviation: 0 below the dead band (100 × sd < 0.06), else
  // min(100 × sd − 0.06, 1).
  static float level(float deviation);

 private:
  ZoneList zones_;
  float seat_gain_;
  float backrest_gain_;
  std::array<std::pair<float, float>, kRingSize> travel_ring_{};  // (left, right)
  std::size_t ring_index_ = 0;
  SineOscillator oscillator_;
  float relative_gain_;
  RoadSide side_;
};

// The zones of the two sides: names containing "back" go to the rear, else names containing "front"
// to the front; others (the seat middle zones) are dropped with a warning.
std::pair<ZoneList, ZoneList> zones_by_side(const ZoneList& zones);

// Registry constructor: the front side, then the rear side; only the relative gain is read.
EffectList make_road_feel(ZoneList zones, float seat_gain, float backrest_gain, std::uint32_t sample_rate,
                          const UiEffect& settings, const EffectEnv& env);

}  // namespace effects
