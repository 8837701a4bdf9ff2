/*
 * GearShift plays a short sine pulse on each change of gear, at amplitude 1 − 0.1 × gear and for
 * the upshift or downshift length. The length is a one-shot timer whose action only raises a
 * shared counter; the audio side sees the counter differ from the count it has seen and requests
 * amplitude 0, ending the pulse at the next zero crossing. The counter sits in a shared object the
 * action holds a copy of, so a timer may fire after the effect is gone.
 */
#include "effects/gear_shift.hpp"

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

// With no settings, every value comes from a default GearShiftSettings.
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
  // A state without a gear neither starts nor ends anything.
  if (!state.gear) {
    return;
  }
  const int gear = *state.gear;
  // Neutral is recorded without a pulse, so the next gear counts as a change; 0 → 1 is then an
  // upshift.
  if (gear == 0) {
    last_gear_ = 0;
    return;
  }
  if (gear == last_gear_) {
    return;
  }
  const int old_gear = last_gear_;
  last_gear_ = gear;
  // A timer that fired before this change silenced what played before it, not the new pulse.
  end_pulse_if_due();
  oscillator_.set_frequency(frequency_);
  // Gear 3 gives 1 − 0.3 = 0.7; gear −1 would give 1.1.
  oscillator_.request_amplitude(1.0f - 0.1f * static_cast<float>(gear));
  const auto length = gear < old_gear ? downshift_ : upshift_;
  // The action only counts; it never touches the oscillator, which belongs to the audio side.
  timers_->start(length,
                 [shared = shared_] { shared->timers_fired.fetch_add(1, std::memory_order_release); });
}

bool GearShift::timer_fired_unseen() const {
  return shared_->timers_fired.load(std::memory_order_acquire) != timers_seen_;
}

// However many timers fired since the last look, one request for silence covers them all.
void GearShift::end_pulse_if_due() {
  const auto fired = shared_->timers_fired.load(std::memory_order_acquire);
  if (fired != timers_seen_) {
    timers_seen_ = fired;
    oscillator_.request_amplitude(0.0f);
  }
}

void GearShift::reset() {
  end_pulse_if_due();
  oscillator_.request_amplitude(0.0f);
  // A frequency of 0 never reaches a zero crossing, so the oscillator is put to rest directly.
  if (oscillator_.frequency() == 0.0f) {
    // A sine that does not move never crosses zero.
    oscillator_.rest();
  }
}

float GearShift::next_sample() {
  // The timer is checked once per sample or per block, so a pulse ends no earlier than the next
  // call here.
  end_pulse_if_due();
  return oscillator_.next_sample();
}

bool GearShift::next_samples(std::span<float> out) {
  end_pulse_if_due();
  return oscillator_.next_samples(out);
}

OscillatorState GearShift::output_state() const {
  OscillatorState state = oscillator_.state();
  // A timer that fired but is not yet seen already counts as a target of 0 for whoever reads the
  // state.
  if (timer_fired_unseen()) {
    state.target_amplitude = 0.0f;
  }
  return state;
}

EffectList make_gear_shift(ZoneList zones, float seat_gain, float backrest_gain, std::uint32_t sample_rate,
                           const UiEffect& settings, const EffectEnv& env) {
  EffectList list;
  // The settings' customizations are not read; the pulse uses the default lengths and frequency.
  list.push_back(std::make_unique<GearShift>(std::move(zones), settings.relative_gain, seat_gain,
                                             backrest_gain, sample_rate, std::nullopt, *env.timers));
  return list;
}

// The pulse has nothing the user can customize.
std::optional<Customizations> GearShift::customizations() const {
  return std::nullopt;
}

}  // namespace effects
