/*
 * Abs plays a carrier sine shaped by a slower sine raised into 0..1, at full amplitude while the
 * car state's abs flag is set and silent otherwise. A new amplitude is only requested; it takes
 * over where the signal's sign differs from the last output, so the level never steps mid-wave.
 * next_sample makes one sample, while next_samples either only advances the phases when silent
 * with nothing waiting or renders the block on the widest vector path allowed.
 */
#include "effects/abs.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include <nlohmann/json.hpp>

#include "effects/settings.hpp"
#include "effects/vector_paths.hpp"
#include "telemetry/car_state.hpp"

namespace effects {

// Each step is radians per sample: a frequency × 2π / sample rate, computed in single precision
// from the float copy of the rate.
Abs::Abs(ZoneList zones, float seat_gain, float backrest_gain, std::uint32_t sample_rate, float relative_gain)
    : zones_(std::move(zones)),
      seat_gain_(seat_gain),
      backrest_gain_(backrest_gain),
      sample_rate_(static_cast<float>(sample_rate)),
      relative_gain_(relative_gain),
      carrier_step_(kCarrierFrequency * kTwoPi / sample_rate_),
      modulation_step_(kModulationFrequency * kTwoPi / sample_rate_) {}

void Abs::update(const telemetry::CarState& state) {
  request_amplitude(state.abs ? 1.0f : 0.0f);
}

void Abs::reset() {
  request_amplitude(0.0f);
}

// Comparing bits rather than values makes −0 differ from 0 and keeps a NaN from waiting forever
// against itself.
void Abs::request_amplitude(float amplitude) {
  // As SineOscillator::request_amplitude: the amplitude in force leaves nothing waiting.
  pending_ = std::bit_cast<std::uint32_t>(amplitude) != std::bit_cast<std::uint32_t>(amplitude_);
  next_amplitude_ = amplitude;
}

float Abs::next_sample() {
  // The phase moves before the sample is made, and wrap_phase keeps it in the range the sine is
  // accurate over.
  carrier_phase_ = wrap_phase(carrier_step_ + carrier_phase_);
  modulation_phase_ = wrap_phase(modulation_step_ + modulation_phase_);
  // (sine + 1) × 0.5 turns the modulation into an envelope from 0 to 1.
  const float c = sine(carrier_phase_) * (sine(modulation_phase_) + 1.0f) * 0.5f;
  // A NaN on either side also lets the waiting amplitude take over, since no sign can be compared.
  if (pending_ && (std::isnan(last_output_) || std::isnan(c) || !same_sign(last_output_, c))) {
    amplitude_ = next_amplitude_;
    pending_ = false;
  }
  last_output_ = c * amplitude_;
  return last_output_;
}

[[gnu::always_inline]] inline void Abs::render_block(std::span<float> out) {
  // The phases, then the signals, then the products, a chunk at a time; a waiting amplitude takes over
  // at the first signal whose sign differs from the output before it.
  constexpr std::size_t kChunk = 256;
  // Scratch for the modulation phases; the carrier's phases are written straight into `out` and
  // then replaced by the signal.
  std::array<float, kChunk> modulation;
  for (std::size_t i = 0; i < out.size();) {
    const std::size_t count = std::min(kChunk, out.size() - i);
    const std::span<float> carrier = out.subspan(i, count);
    carrier_phase_ = advance_phases(carrier_phase_, carrier_step_, carrier);
    modulation_phase_ =
        advance_phases(modulation_phase_, modulation_step_, std::span(modulation).first(count));
    for (std::size_t j = 0; j < count; ++j) {
      carrier[j] = sine(carrier[j]) * (sine(modulation[j]) + 1.0f) * 0.5f;
    }
    // With nothing waiting, from is 0 and next_amplitude_ already has amplitude_'s bits, so the
    // take-over below changes nothing.
    const std::size_t from = pending_ ? take_over_index(carrier, last_output_, amplitude_) : 0;
    const float before = amplitude_;
    for (std::size_t j = 0; j < from; ++j) {
      carrier[j] = carrier[j] * before;
    }
    if (from < count) {
      amplitude_ = next_amplitude_;
      pending_ = false;
    }
    const float after = amplitude_;
    for (std::size_t j = from; j < count; ++j) {
      carrier[j] = carrier[j] * after;
    }
    // The last output carries the sign test into the next chunk and the next call.
    last_output_ = carrier[count - 1];
    i += count;
  }
}

void Abs::next_samples_baseline(std::span<float> out) {
  render_block(out);
}

// The same inlined body built for AVX2; likewise for AVX-512 below.
[[gnu::target("avx2")]] void Abs::next_samples_avx2(std::span<float> out) {
  render_block(out);
}

[[gnu::target("avx512f")]] void Abs::next_samples_avx512(std::span<float> out) {
  render_block(out);
}

bool Abs::next_samples(std::span<float> out) {
  if (out.empty()) {
    return true;
  }
  // Here `out` is not written and false is returned.
  if (!pending_ && amplitude_ == 0.0f) {
    // Silent: only the phases and the last output.
    carrier_phase_ = skip_phases(carrier_phase_, carrier_step_, out.size());
    modulation_phase_ = skip_phases(modulation_phase_, modulation_step_, out.size());
    // Recomputed from the final phases so a later take-over compares against the sign the signal
    // would have had.
    last_output_ = sine(carrier_phase_) * (sine(modulation_phase_) + 1.0f) * 0.5f * amplitude_;
    return false;
  }
  switch (vector_path()) {
    case VectorPath::Avx512:
      next_samples_avx512(out);
      break;
    case VectorPath::Avx2:
      next_samples_avx2(out);
      break;
    case VectorPath::Baseline:
      next_samples_baseline(out);
      break;
  }
  return true;
}

// The environment is not used; one Abs plays on all the given zones.
EffectList make_abs(ZoneList zones, float seat_gain, float backrest_gain, std::uint32_t sample_rate,
                    const UiEffect& settings, const EffectEnv& /*env*/) {
  EffectList list;
  list.push_back(
      std::make_unique<Abs>(std::move(zones), seat_gain, backrest_gain, sample_rate, settings.relative_gain));
  return list;
}

std::optional<Customizations> Abs::customizations() const {
  return std::nullopt;
}

}  // namespace effects
