#pragma once
// The ABS effect: a 42 Hz carrier under a raised 18 Hz sine envelope, switched by the car state's
// ABS flag at the carrier's zero crossings.
#include "effects/effect.hpp"

namespace effects {

struct UiEffect;
struct EffectEnv;

class Abs final : public Effect {
 public:
  static constexpr float kCarrierFrequency = 42.0f;
  static constexpr float kModulationFrequency = 18.0f;

  // Silent, nothing pending.
  Abs(ZoneList zones, float seat_gain, float backrest_gain, std::uint32_t sample_rate, float relative_gain);

  [[nodiscard]] std::string name() const override { return "abs"; }
  [[nodiscard]] std::span<const ZoneAmplitude> active_zones() const override { return zones_; }
  [[nodiscard]] ZoneGains zone_gains() const override {
    return {seat_gain_ * relative_gain_, backrest_gain_ * relative_gain_};
  }
  // Every call re-arms the amplitude for the next zero crossing: 1 while ABS works, else 0.
  void update(const telemetry::CarState& state) override;
  // Ends the pulse at the next zero crossing (the update with the empty car state that precedes a
  // reset does the same).
  void reset() override;
  [[nodiscard]] float gain() const override { return relative_gain_; }
  // Always nothing.
  [[nodiscard]] std::optional<Customizations> customizations() const override;
  float next_sample() override;
  bool next_samples(std::span<float> out) override;
  [[nodiscard]] OscillatorState output_state() const override {
    return {kCarrierFrequency, pending_ ? next_amplitude_ : amplitude_, kCarrierFrequency, amplitude_};
  }

 private:
  void next_samples_baseline(std::span<float> out);
  void next_samples_avx2(std::span<float> out);
  void next_samples_avx512(std::span<float> out);
  void render_block(std::span<float> out);
  void request_amplitude(float amplitude);

  ZoneList zones_;
  float seat_gain_;
  float backrest_gain_;
  bool pending_ = false;
  float next_amplitude_ = 0.0f;
  float sample_rate_;
  float carrier_phase_ = 0.0f;
  float modulation_phase_ = 0.0f;
  float amplitude_ = 0.0f;
  float last_output_ = 0.0f;
  float relative_gain_;
  float carrier_step_;     // carrier_frequency × 2π / sample_rate
  float modulation_step_;  // modulation_frequency × 2π / sample_rate
};

// Registry constructor: only the relative gain is read from the settings.
EffectList make_abs(ZoneList zones, float seat_gain, float backrest_gain, std::uint32_t sample_rate,
                    const UiEffect& settings, const EffectEnv& env);

}  // namespace effects
