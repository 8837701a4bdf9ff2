#pragma once
// The sine generator shared by the effects. An amplitude change waits for the next sign change of
// the sine, so a new strength never makes a step in the signal; a new frequency applies at once and
// keeps the phase continuous. Everything is computed in single precision, in the order stated, so
// the output is the same on every machine that has a correctly rounding sinf.
#include <cmath>
#include <cstddef>
#include <span>

namespace effects {

// The single-precision number nearest 2π.
inline constexpr float kTwoPi = 6.2831855f;

// An effect's frequency and amplitude in force and the ones it is heading for. Every effect sets its
// frequency at once, so target_frequency always equals frequency.
struct OscillatorState {
  float target_frequency = 0.0f;
  float target_amplitude = 0.0f;
  float frequency = 0.0f;
  float amplitude = 0.0f;
  friend bool operator==(const OscillatorState&, const OscillatorState&) = default;
};

// fmod(x, kTwoPi) (remainder with the sign of x, so the result stays within (−2π, 2π)), exactly as
// std::fmod computes it, signed zero included, but without a division for the common case of a
// phase that has just passed one turn.
inline float wrap_phase(float x) {
  const float magnitude = std::fabs(x);
  if (magnitude < kTwoPi) {
    return x;
  }
  if (magnitude < 2.0f * kTwoPi) {
    // Exact by Sterbenz's lemma; only the sign of a zero result needs restoring.
    const float r = x - std::copysign(kTwoPi, x);
    return r == 0.0f ? std::copysign(0.0f, x) : r;
  }
  return std::fmod(x, kTwoPi);
}

// Sign of x for the zero-crossing rule: +0 counts as positive and −0 as negative.
inline bool same_sign(float a, float b) {
  return std::signbit(a) == std::signbit(b);
}

class SineOscillator {
 public:
  // Phase 0, last output +0, nothing pending. `sample_rate` is the stream's rate in Hz.
  SineOscillator(float sample_rate, float frequency, float amplitude)
      : frequency_(frequency), sample_rate_(sample_rate), amplitude_(amplitude), step_(step_of(frequency)) {}

  // Takes effect with the next sample. Callers pass finite values: a NaN frequency makes the phase
  // NaN for good.
  void set_frequency(float hz) {
    frequency_ = hz;
    step_ = step_of(hz);
  }
  // The amplitude takes over at the first sample after the sine changes sign; a later request before
  // that replaces the waiting one.
  void request_amplitude(float amplitude) {
    pending_ = true;
    next_amplitude_ = amplitude;
  }
  // Back to the state of a new oscillator at once: phase 0, amplitude 0, last output +0, nothing
  // pending. The frequency is kept.
  void rest() {
    pending_ = false;
    next_amplitude_ = 0.0f;
    phase_ = 0.0f;
    amplitude_ = 0.0f;
    last_output_ = 0.0f;
  }

  float next_sample() {
    phase_ = wrap_phase(step_ + phase_);
    const float s = std::sin(phase_);
    if (pending_ && (std::isnan(last_output_) || std::isnan(s) || !same_sign(last_output_, s))) {
      amplitude_ = next_amplitude_;
      pending_ = false;
    }
    const float out = amplitude_ * s;
    last_output_ = out;
    return out;
  }

  // The next out.size() samples, the same as as many next_sample() calls: while an amplitude waits the
  // sign rule is checked per sample; after that the phases, the sines and the products each run as one
  // loop over the block.
  void next_samples(std::span<float> out) {
    std::size_t i = 0;
    for (; i < out.size() && pending_; ++i) {
      out[i] = next_sample();
    }
    if (i == out.size()) {
      return;
    }
    float phase = phase_;
    for (std::size_t j = i; j < out.size(); ++j) {
      phase = wrap_phase(step_ + phase);
      out[j] = phase;
    }
    phase_ = phase;
    const float amplitude = amplitude_;
    for (std::size_t j = i; j < out.size(); ++j) {
      out[j] = amplitude * std::sin(out[j]);
    }
    last_output_ = out.back();
  }

  OscillatorState state() const {
    return OscillatorState{frequency_, pending_ ? next_amplitude_ : amplitude_, frequency_, amplitude_};
  }

  bool pending() const { return pending_; }
  float next_amplitude() const { return next_amplitude_; }
  float frequency() const { return frequency_; }
  float sample_rate() const { return sample_rate_; }
  float phase() const { return phase_; }
  float amplitude() const { return amplitude_; }
  float last_output() const { return last_output_; }

 private:
  // The phase step (frequency × 2π) / sample rate, computed when the frequency changes: the same value
  // the per-sample expression gives, without a division per sample.
  [[nodiscard]] float step_of(float frequency) const { return (frequency * kTwoPi) / sample_rate_; }

  bool pending_ = false;
  float next_amplitude_ = 0.0f;
  float frequency_;
  float sample_rate_;
  float phase_ = 0.0f;
  float amplitude_;
  float last_output_ = 0.0f;
  float step_;
};

}  // namespace effects
