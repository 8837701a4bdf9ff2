#include "effects/engine.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "effects/settings.hpp"
#include "effects/timer_service.hpp"
#include "telemetry/car_state.hpp"

namespace effects {
namespace {

float number_or(const std::optional<Customizations>& customizations, const char* key, float fallback) {
  if (!customizations) {
    return fallback;
  }
  const auto found = customizations->find(key);
  if (found == customizations->end() || !found->second.is_number()) {
    return fallback;
  }
  return static_cast<float>(found->second.get<double>());
}

nlohmann::json number_or_null(float value) {
  return std::isfinite(value) ? nlohmann::json(static_cast<double>(value)) : nlohmann::json(nullptr);
}

}  // namespace

Engine::Engine(ZoneList zones, float seat_gain, float backrest_gain, std::uint32_t sample_rate,
               float relative_gain, float rpm_min, float rpm_max)
    : zones_(std::move(zones)),
      seat_gain_(seat_gain),
      backrest_gain_(backrest_gain),
      rpm_min_(rpm_min),
      rpm_max_(rpm_max),
      oscillator_(static_cast<float>(sample_rate), 0.0f, 1.0f),
      relative_gain_(relative_gain) {}

float Engine::target_amplitude(float rpm, float hi) const {
  const float x = (rpm - rpm_min_) / (hi - rpm_min_);
  if (!std::isfinite(x)) {
    // A degenerate range (hi == rpm_min, or infinite bounds) has no curve: stay silent.
    return 0.0f;
  }
  return std::min(1.0f, 1.16038f - 0.66038f * x);
}

void Engine::update(const telemetry::CarState& state) {
  const float rpm = static_cast<float>(state.rpm);
  const float hi = state.max_rpm ? static_cast<float>(*state.max_rpm) : rpm_max_;
  oscillator_.request_amplitude(target_amplitude(rpm, hi));
  const float frequency = rpm / 60.0f;
  oscillator_.set_frequency(frequency);
  if (frequency != 0.0f) {
    last_moving_frequency_ = frequency;
  }
}

void Engine::reset() {
  // The empty car state before a reset sets the frequency to 0, which freezes the sine at its last
  // value. Run it on at the last frequency it moved with until it crosses zero, where the pending
  // amplitude 0 takes over: silent, with no step in the output.
  oscillator_.request_amplitude(0.0f);
  if (oscillator_.frequency() == 0.0f) {
    if (last_moving_frequency_ != 0.0f) {
      oscillator_.set_frequency(last_moving_frequency_);
    } else {
      oscillator_.rest();
    }
  }
}

std::optional<Customizations> Engine::customizations() const {
  if (rpm_min_ == kDefaultRpmMin && rpm_max_ == kDefaultRpmMax) {
    return std::nullopt;
  }
  return Customizations{{"rpm_min", number_or_null(rpm_min_)}, {"rpm_max", number_or_null(rpm_max_)}};
}

EffectList make_engine(ZoneList zones, float seat_gain, float backrest_gain, std::uint32_t sample_rate,
                       const UiEffect& settings, const EffectEnv& /*env*/) {
  EffectList list;
  list.push_back(std::make_unique<Engine>(
      std::move(zones), seat_gain, backrest_gain, sample_rate, settings.relative_gain,
      number_or(settings.customizations, "rpm_min", Engine::kDefaultRpmMin),
      number_or(settings.customizations, "rpm_max", Engine::kDefaultRpmMax)));
  return list;
}

}  // namespace effects
