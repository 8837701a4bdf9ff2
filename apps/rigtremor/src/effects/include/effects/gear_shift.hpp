#pragma once
// The gear-shift effect: a short sine burst on every gear change, its strength set by the gear
// engaged, ended by a timer after an upshift or a downshift.
#include <atomic>
#include <chrono>

#include "effects/effect.hpp"
#include "effects/timer_service.hpp"

namespace effects {

struct UiEffect;

struct GearShiftSettings {
  std::uint64_t upshift_ms = 120;    // pulse length after a change to a higher gear
  std::uint64_t downshift_ms = 200;  // pulse length after a change to a lower gear
  float frequency = 38.0f;           // pulse frequency, Hz
};

class GearShift final : public Effect {
 public:
  // Runs silently from the start at 38 Hz. Pulse timers run on `timers`, which must outlive the
  // effect; a timer that fires after the effect is gone does nothing.
  GearShift(ZoneList zones, float relative_gain, float seat_gain, float backrest_gain,
            std::uint32_t sample_rate, std::optional<GearShiftSettings> settings, TimerService& timers);

  [[nodiscard]] std::string name() const override { return "gearShift"; }
  [[nodiscard]] std::span<const ZoneAmplitude> active_zones() const override { return zones_; }
  [[nodiscard]] ZoneGains zone_gains() const override {
    return {seat_gain_ * relative_gain_, backrest_gain_ * relative_gain_};
  }
  // A change to a new non-zero gear starts a pulse of amplitude 1 − 0.1 × gear (gear 10 gives 0,
  // higher gears a negative amplitude) and a timer that ends it. Timers are never cancelled: the
  // timer of an earlier pulse still fires on its own schedule and cuts a newer pulse short. Neutral
  // only forgets the last gear.
  void update(const telemetry::CarState& state) override;
  // Ends the pulse at the next zero crossing; the last gear and the pending timers are kept.
  void reset() override;
  [[nodiscard]] float gain() const override { return relative_gain_; }
  // Always nothing.
  [[nodiscard]] std::optional<Customizations> customizations() const override;
  float next_sample() override;
  // A pulse's end is looked for once per block: the block is rendered ahead of its playing time at
  // once, so looking per sample would not end the pulse any sooner.
  bool next_samples(std::span<float> out) override;
  [[nodiscard]] OscillatorState output_state() const override;

  [[nodiscard]] int last_gear() const { return last_gear_; }

 private:
  // What the pulse timers share with the effect: how many of them have fired. The effect silences
  // its oscillator once for every count it has not yet seen, so the audio thread never waits for a
  // timer, and a timer that outlives the effect touches only this count.
  struct Shared {
    std::atomic<std::uint64_t> timers_fired{0};
  };

  // Silences the oscillator when a timer has fired since the last look.
  void end_pulse_if_due();
  [[nodiscard]] bool timer_fired_unseen() const;

  ZoneList zones_;
  SineOscillator oscillator_;
  std::shared_ptr<Shared> shared_;
  float seat_gain_;
  float backrest_gain_;
  std::chrono::milliseconds upshift_;
  std::chrono::milliseconds downshift_;
  float frequency_;
  float relative_gain_;
  int last_gear_ = 0;
  std::uint64_t timers_seen_ = 0;  // the timers_fired count the oscillator has answered
  TimerService* timers_;
};

// Registry constructor: the relative gain from the settings, the default timing (120 ms, 200 ms,
// 38 Hz); customizations are not read.
EffectList make_gear_shift(ZoneList zones, float seat_gain, float backrest_gain, std::uint32_t sample_rate,
                           const UiEffect& settings, const EffectEnv& env);

}  // namespace effects
