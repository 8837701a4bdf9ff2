#pragma once
// The engine effect: a sine at the crankshaft rate (rpm / 60) whose amplitude falls from full
// strength at low revs to half strength at the rev limit.
#include "effects/effect.hpp"

namespace effects {

struct UiEffect;
struct EffectEnv;

class Engine final : public Effect {
 public:
  static constexpr float kDefaultRpmMin = 1700.0f;
  static constexpr float kDefaultRpmMax = 8000.0f;

  // Silent until the first update.
  Engine(ZoneList zones, float seat_gain, float backrest_gain, std::uint32_t sample_rate, float relative_gain,
         float rpm_min = kDefaultRpmMin, float rpm_max = kDefaultRpmMax);

  [[nodiscard]] std::string name() const override { return "engine"; }
  [[nodiscard]] std::span<const ZoneAmplitude> active_zones() const override { return zones_; }
  [[nodiscard]] ZoneGains zone_gains() const override {
    return {seat_gain_ * relative_gain_, backrest_gain_ * relative_gain_};
  }
  void update(const telemetry::CarState& state) override;
  void reset() override;
  [[nodiscard]] float gain() const override { return relative_gain_; }
  // Nothing at the default rpm values; otherwise both "rpm_min" and "rpm_max" as numbers.
  [[nodiscard]] std::optional<Customizations> customizations() const override;
  float next_sample() override { return oscillator_.next_sample(); }
  bool next_samples(std::span<float> out) override { return oscillator_.next_samples(out); }
  [[nodiscard]] OscillatorState output_state() const override { return oscillator_.state(); }

  [[nodiscard]] float rpm_min() const { return rpm_min_; }
  [[nodiscard]] float rpm_max() const { return rpm_max_; }

  // The amplitude for `rpm` against the rev limit `hi`: 1.0 up to about a quarter of the range, then a
  // straight fall to 0.5 at `hi`; 0 (silence) when the range is degenerate (hi == rpm_min).
  [[nodiscard]] float target_amplitude(float rpm, float hi) const;

 private:
  ZoneList zones_;
  float seat_gain_;
  float backrest_gain_;
  float rpm_min_;
  float rpm_max_;
  SineOscillator oscillator_;
  float relative_gain_;
  float last_moving_frequency_ = 0.0f;  // the last non-zero frequency, to run the sine to silence
};

// Registry constructor: rpm_min and rpm_max from the customizations ("rpm_min", "rpm_max") when they
// are JSON numbers, else the defaults.
EffectList make_engine(ZoneList zones, float seat_gain, float backrest_gain, std::uint32_t sample_rate,
                       const UiEffect& settings, const EffectEnv& env);

}  // namespace effects
