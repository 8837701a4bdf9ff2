/*
 * Renders a sine oscillator's output a block at a time. next_samples handles the empty, silent and
 * zero-step cases itself. For every other block it dispatches to one of three copies of the same
 * inlined render_block, each built for the instruction set that vector_path() reports.
 * render_block fills the block with phases and turns them into amplitude-scaled sines in place. A
 * requested amplitude change waits until take_over_index marks a sample where it may begin, and
 * last_output_ carries each block's final sample into that test for the next block.
 */
#include "effects/oscillator.hpp"

#include <algorithm>

#include "effects/vector_paths.hpp"

namespace effects {

[[gnu::always_inline]] inline void SineOscillator::render_block(std::span<float> out) {
  // advance_phases writes one phase per sample into out and returns the phase after the block, so
  // the sine passes below work in place on those phases.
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
  // Samples before from keep the old amplitude and the rest take the new one. When from equals the
  // block size, the change stays pending and is tested again on the next block.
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
  // A skipped block still sets last_output_ to the sample it would have ended on, so a later
  // amplitude takeover is judged against the right value.
  last_output_ = amplitude_ * sine(phase_);
}

bool SineOscillator::next_samples(std::span<float> out) {
  if (out.empty()) {
    return true;
  }
  if (silent()) {
    skip_block(out.size());
    // False tells the caller that out was not written; the mixer then counts this effect as
    // silent.
    return false;
  }
  if (step_ == 0.0f) {
    // A standing sine (an engine at 0 rpm): from the second sample on the phase, the sine and the
    // waiting amplitude's test no longer change, so after two samples every output is the last one.
    const std::size_t lead = std::min<std::size_t>(2, out.size());
    bool zeros = true;
    for (std::size_t i = 0; i < lead; ++i) {
      out[i] = next_sample();
      zeros = zeros && out[i] == 0.0f;
    }
    const float held = last_output_;
    if (zeros && held == 0.0f) {
      return false;
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(lead), out.end(), held);
    return true;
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
