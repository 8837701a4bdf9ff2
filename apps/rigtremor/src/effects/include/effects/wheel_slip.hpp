#pragma once
// The wheel-slip effect: one object per wheel, played on the zones on that wheel's side, whose
// strength follows the wheel's slip. For iRacing each object estimates understeer (front wheels) and
// oversteer (rear wheels) itself from speed, steering, yaw rate and lateral motion.
#include <array>
#include <optional>
#include <string_view>

#include "effects/effect.hpp"
#include "support/clock.hpp"

namespace effects {

struct UiEffect;
struct EffectEnv;

enum class Wheel : std::uint8_t { FrontLeft, FrontRight, RearLeft, RearRight };

inline constexpr std::array<Wheel, 4> kAllWheels = {Wheel::FrontLeft, Wheel::FrontRight, Wheel::RearLeft,
                                                    Wheel::RearRight};

// "front_left", "front_right", "rear_left", "rear_right".
std::string_view wheel_text(Wheel wheel);

// Estimates understeer and oversteer for iRacing car states, which carry no usable per-wheel slip.
// Time between updates comes from the injected clock's monotonic time.
class IracingSlipEstimator {
 public:
  struct Values {
    double front = 0.0;  // understeer, for the front wheels
    double rear = 0.0;   // oversteer, for the rear wheels
  };

  explicit IracingSlipEstimator(support::Clock& clock);

  Values update(const telemetry::CarState& state);

 private:
  struct Onset {
    double steering_deg;
    double speed;
  };

  support::Clock* clock_;
  std::optional<Onset> onset_;
  std::array<double, 2> accel_window_{0.0, 0.0};  // oldest first
  support::Clock::SteadyTime last_update_;
  double last_vy_ = 0.0;
};

class WheelSlip final : public Effect {
 public:
  static constexpr float kDefaultStartSlip = 0.6f;
  static constexpr float kDefaultMaxSlip = 10.0f;

  // Silent at 42 Hz until the first update.
  WheelSlip(Wheel wheel, ZoneList zones, float relative_gain, float seat_gain, float backrest_gain,
            float start_slip, float max_slip, std::uint32_t sample_rate, support::Clock& clock);

  [[nodiscard]] std::string name() const override;
  [[nodiscard]] std::span<const ZoneAmplitude> active_zones() const override { return zones_; }
  [[nodiscard]] ZoneGains zone_gains() const override {
    return {seat_gain_ * relative_gain_, backrest_gain_ * relative_gain_};
  }
  void update(const telemetry::CarState& state) override;
  // Ends the vibration at the next zero crossing; the estimator keeps its state.
  void reset() override;
  [[nodiscard]] float gain() const override { return relative_gain_; }
  // Always the wheel's "<wheel>__start_slip" and "<wheel>__max_slip" as strings with two decimals.
  [[nodiscard]] std::optional<Customizations> customizations() const override;
  float next_sample() override { return oscillator_.next_sample(); }
  bool next_samples(std::span<float> out) override { return oscillator_.next_samples(out); }
  [[nodiscard]] OscillatorState output_state() const override { return oscillator_.state(); }

  [[nodiscard]] Wheel wheel() const { return wheel_; }
  [[nodiscard]] float start_slip() const { return start_slip_; }
  [[nodiscard]] float max_slip() const { return max_slip_; }

  // Amplitude for a slip figure of a game other than iRacing: √(s − start) / √(max − start) with s
  // capped at max; 0 below start and 0 (silence) when max is not above start.
  [[nodiscard]] float slip_amplitude(float slip) const;
  // Amplitude for an iRacing estimate (already scaled by 20): ((v − start) / (max − start))^0.625,
  // not capped; 0 below start and 0 (silence) when max is not above start.
  [[nodiscard]] float estimate_amplitude(float value) const;

 private:
  IracingSlipEstimator estimator_;
  ZoneList zones_;
  float seat_gain_;
  float backrest_gain_;
  SineOscillator oscillator_;
  float relative_gain_;
  float max_slip_;
  float start_slip_;
  Wheel wheel_;
};

// The four wheels' zones: seat zones go to the front wheel of their side, backrest zones to the rear
// wheel of their side, each keeping its order.
std::array<ZoneList, 4> zones_by_wheel(const ZoneList& zones);

// A wheel's start or max slip from the customizations under `key`: a JSON string holding a decimal
// number (the stored form) or a JSON number (the form of repaired profiles); anything else, or a
// value that is not finite, gives `fallback` and a warning.
float slip_customization(const std::optional<Customizations>& customizations, const std::string& key,
                         float fallback);

// Registry constructor: the four wheels in the order front left, front right, rear left, rear right.
EffectList make_wheel_slip(ZoneList zones, float seat_gain, float backrest_gain, std::uint32_t sample_rate,
                           const UiEffect& settings, const EffectEnv& env);

}  // namespace effects
