#include "effects/gear_shift.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "effects/settings.hpp"
#include "telemetry/car_state.hpp"

namespace effects {
namespace {

// A frequency that is no number would make the phase NaN for good; such a pulse stays silent.
float finite_frequency(float frequency) {
  return std::isfinite(frequency) ? frequency : 0.0f;
}

}  // namespace

GearShift::GearShift(ZoneList zones, float relative_gain, float seat_gain, float backrest_gain,
                     std::uint32_t sample_rate, std::optional<GearShiftSettings> settings,
                     TimerService& timers)
    : zones_(std::move(zones)),
      oscillator_(static_cast<float>(sample_rate), 38.0f, 0.0f),
      shared_(std::make_shared<Shared>()),
      seat_gain_(seat_gain),
      backrest_gain_(backrest_gain),
      upshift_(settings.value_or(GearShiftSettings{}).upshift_ms),
      downshift_(settings.value_or(GearShiftSettings{}).downshift_ms),
      frequency_(finite_frequency(settings.value_or(GearShiftSettings{}).frequency)),
      relative_gain_(relative_gain),
      timers_(&timers) {}

void GearShift::update(const telemetry::CarState& state) {
  if (!state.gear) {
    return;
  }
  const int gear = *state.gear;
  if (gear == 0) {
    last_gear_ = 0;
    return;
  }
  if (gear == last_gear_) {
    return;
  }
  const int old_gear = last_gear_;
  last_gear_ = gear;
  // Gears above 10 would ask for a negative amplitude, an inverted pulse: no pulse instead.
  const float amplitude = std::max(0.0f, 1.0f - 0.1f * static_cast<float>(gear));
  oscillator_.set_frequency(frequency_);
  oscillator_.request_amplitude(amplitude);
  const std::uint64_t pulse = ++pulses_started_;
  pulse_ = pulse;
  if (pulse_timer_) {
    timers_->cancel(*pulse_timer_);
  }
  const auto length = gear < old_gear ? downshift_ : upshift_;
  pulse_timer_ = timers_->start(
      length, [shared = shared_, pulse] { shared->ended_pulse.store(pulse, std::memory_order_release); });
}

void GearShift::end_pulse_if_due() {
  if (pulse_ != 0 && shared_->ended_pulse.load(std::memory_order_acquire) == pulse_) {
    oscillator_.request_amplitude(0.0f);
    pulse_ = 0;
  }
}

void GearShift::reset() {
  end_pulse_if_due();
  pulse_ = 0;
  oscillator_.request_amplitude(0.0f);
  if (oscillator_.frequency() == 0.0f) {
    // A sine that does not move never crosses zero.
    oscillator_.rest();
  }
}

float GearShift::next_sample() {
  end_pulse_if_due();
  return oscillator_.next_sample();
}

bool GearShift::next_samples(std::span<float> out) {
  end_pulse_if_due();
  return oscillator_.next_samples(out);
}

OscillatorState GearShift::output_state() const {
  OscillatorState state = oscillator_.state();
  if (pulse_ != 0 && shared_->ended_pulse.load(std::memory_order_acquire) == pulse_) {
    state.target_amplitude = 0.0f;
  }
  return state;
}

EffectList make_gear_shift(ZoneList zones, float seat_gain, float backrest_gain, std::uint32_t sample_rate,
                           const UiEffect& settings, const EffectEnv& env) {
  EffectList list;
  list.push_back(std::make_unique<GearShift>(std::move(zones), settings.relative_gain, seat_gain,
                                             backrest_gain, sample_rate, std::nullopt, *env.timers));
  return list;
}

std::optional<Customizations> GearShift::customizations() const {
  return std::nullopt;
}

}  // namespace effects
