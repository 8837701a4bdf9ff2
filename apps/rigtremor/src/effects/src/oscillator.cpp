#include "effects/oscillator.hpp"

#include "effects/vector_paths.hpp"

namespace effects {

[[gnu::always_inline]] inline void SineOscillator::render_block(std::span<float> out) {
  phase_ = advance_phases(phase_, step_, out);
  if (!pending_) {
    const float amplitude = amplitude_;
    for (float& sample : out) {
      sample = amplitude * sine(sample);
    }
    last_output_ = out.back();
    return;
  }
  for (float& sample : out) {
    sample = sine(sample);
  }
  const std::size_t from = take_over_index(out, last_output_, amplitude_);
  const float before = amplitude_;
  for (std::size_t i = 0; i < from; ++i) {
    out[i] = before * out[i];
  }
  if (from < out.size()) {
    amplitude_ = next_amplitude_;
    pending_ = false;
  }
  const float after = amplitude_;
  for (std::size_t i = from; i < out.size(); ++i) {
    out[i] = after * out[i];
  }
  last_output_ = out.back();
}

void SineOscillator::next_samples_baseline(std::span<float> out) {
  render_block(out);
}

[[gnu::target("avx2")]] void SineOscillator::next_samples_avx2(std::span<float> out) {
  render_block(out);
}

[[gnu::target("avx512f")]] void SineOscillator::next_samples_avx512(std::span<float> out) {
  render_block(out);
}

void SineOscillator::skip_block(std::size_t count) {
  phase_ = skip_phases(phase_, step_, count);
  last_output_ = amplitude_ * sine(phase_);
}

bool SineOscillator::next_samples(std::span<float> out) {
  if (out.empty()) {
    return true;
  }
  if (silent()) {
    skip_block(out.size());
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

}  // namespace effects
