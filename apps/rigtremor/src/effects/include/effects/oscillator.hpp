#pragma once
// The sine generator shared by the effects. An amplitude change waits for the next sign change of
// the sine, so a new strength never makes a step in the signal; a new frequency applies at once and
// keeps the phase continuous. Everything is computed in single precision, in the order stated, with
// our own sine (effects/sine.hpp), so the output is the same on every machine and in every path.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "effects/sine.hpp"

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

// The phases of `count` oscillator steps from `phase`: each wrap_phase(step + the phase before), bit
// for bit, written to out[0..count) when `kWrite` (out then holds count values), and the last of them
// returned. The serial recurrence runs at the speed of one addition after another; this computes it
// in runs instead. While a positive phase stays within its binade (and below 2π), each rounded sum
// moves it by the same multiple d of the binade's ulp (the step rounded to that ulp), so the run is
// phase + k × d, exact in single precision and free to vectorise (or, not written, one product). A
// step half an ulp off the grid (a tie, which everyday frequencies such as 83 Hz at 48 kHz meet in
// some binade) rounds to the even neighbour: from an even phase that is the same even multiple every
// time, so the run holds; an odd phase takes one step alone and is even after it. Steps that leave a
// binade, wrap, start from a phase or step that is not positive, or from a phase of less than 16
// steps (short binades) are taken one at a time.
template <bool kWrite>
[[gnu::always_inline]] inline float step_phases(float phase, float step, float* out, std::size_t count) {
  // Setting up a run costs about a dozen single steps: below this phase (just after a wrap) the
  // binades hold fewer steps than that, and one step at a time is quicker.
  const float runs_from = 16.0f * step;
  std::size_t i = 0;
  while (i < count) {
    const auto bits = std::bit_cast<std::uint32_t>(phase);
    const std::uint32_t exponent = bits >> 23;  // of a positive phase; 0 for zero and subnormals
    if (phase >= runs_from && phase < kTwoPi && step > 0.0f && exponent > 24 && exponent < 254) {
      const float top = std::min(std::bit_cast<float>((exponent + 1) << 23), kTwoPi);
      const float ulp = std::bit_cast<float>((exponent - 23) << 23);
      const float first = step + phase;
      if (first < top) {
        const float d = first - phase;  // exact: both in the binade, on its ulp grid
        const float rest = step - d;    // exact: |rest| <= ulp / 2 <= d / 2, or d = 0
        if (std::fabs(rest) != 0.5f * ulp || (bits & 1u) == 0) {
          // Runs of k steps with phase + k × d <= top − ulp: each sum rounds to the next grid point.
          const float last = top - ulp;
          std::size_t steps = count - i;
          if (d > 0.0f && phase + static_cast<float>(steps) * d > last) {
            // The run ends in this block. The quotient may be off by one either way: too many are
            // taken back below, too few only end the run early.
            const float fit = (last - phase) / d;  // the difference is exact, >= 0
            if (fit < static_cast<float>(steps)) {
              steps = static_cast<std::size_t>(fit);
            }
            while (steps > 0 && phase + static_cast<float>(steps) * d > last) {
              --steps;
            }
          }
          if constexpr (kWrite) {
            float* values = out + i;
            // Whole vectors where the block has room: what lies past the run is written again after it.
            const auto length =
                static_cast<std::int32_t>(std::min((steps + 15) & ~std::size_t{15}, count - i));
            for (std::int32_t k = 0; k < length; ++k) {
              values[k] = phase + static_cast<float>(k + 1) * d;
            }
          }
          i += steps;
          phase = phase + static_cast<float>(steps) * d;  // out[i - 1], without reading it back
          if (i == count) {
            break;
          }
          // The run ended where the next step leaves the binade (or, rarely, a step short of that):
          // one step alone, as a new run could not start here.
        }
      }
    }
    phase = wrap_phase(step + phase);
    if constexpr (kWrite) {
      out[i] = phase;
    }
    ++i;
  }
  return phase;
}

// The phases of out.size() steps, written to `out` (step_phases); the last returned.
[[gnu::always_inline]] inline float advance_phases(float phase, float step, std::span<float> out) {
  return step_phases<true>(phase, step, out.data(), out.size());
}

// The phase after `count` steps, as advance_phases would end, without the phases on the way.
[[gnu::always_inline]] inline float skip_phases(float phase, float step, std::size_t count) {
  return step_phases<false>(phase, step, nullptr, count);
}

// Sign of x for the zero-crossing rule: +0 counts as positive and −0 as negative.
inline bool same_sign(float a, float b) {
  return std::signbit(a) == std::signbit(b);
}

// While an amplitude waits: the index of the first signal value at which it takes over, or
// signal.size(). `last` is the output before the first value; until the take-over each output is
// amplitude × signal. The sign rule of next_sample(), checked a chunk at a time without a branch
// (so it vectorises) and then within the chunk that holds the take-over. Chunks of a fixed size
// vectorise whole; the last one overlaps the one before it instead of being shorter.
[[gnu::always_inline]] inline std::size_t take_over_index(std::span<const float> signal, float last,
                                                          float amplitude) {
  const auto fires = [](float before, float now) -> std::uint32_t {
    return ((std::bit_cast<std::uint32_t>(before) ^ std::bit_cast<std::uint32_t>(now)) >> 31) |
           static_cast<std::uint32_t>(before != before) | static_cast<std::uint32_t>(now != now);
  };
  const std::size_t n = signal.size();
  if (n == 0 || fires(last, signal[0]) != 0) {
    return 0;
  }
  constexpr std::size_t kChunk = 32;
  std::size_t start = 1;
  if (n > kChunk) {
    for (;; start += kChunk) {
      start = std::min(start, n - kChunk);
      std::uint32_t any = 0;
      for (std::size_t j = 0; j < kChunk; ++j) {
        any |= fires(amplitude * signal[start + j - 1], signal[start + j]);
      }
      if (any != 0) {
        break;
      }
      if (start + kChunk == n) {
        return n;
      }
    }
  }
  for (std::size_t i = start; i < n; ++i) {
    if (fires(amplitude * signal[i - 1], signal[i]) != 0) {
      return i;
    }
  }
  return n;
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
  // that replaces the waiting one. A request for the amplitude in force (the same bits) leaves nothing
  // waiting: taking it over would change nothing, and the silent block path needs to know that.
  void request_amplitude(float amplitude) {
    pending_ = std::bit_cast<std::uint32_t>(amplitude) != std::bit_cast<std::uint32_t>(amplitude_);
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
    const float s = sine(phase_);
    if (pending_ && (std::isnan(last_output_) || std::isnan(s) || !same_sign(last_output_, s))) {
      amplitude_ = next_amplitude_;
      pending_ = false;
    }
    const float out = amplitude_ * s;
    last_output_ = out;
    return out;
  }

  // The next out.size() samples, the same as as many next_sample() calls: the phases, the sines and
  // the products each run as one loop over the block; a waiting amplitude takes over at the first
  // sample whose sine's sign differs from the output before it. Uses the widest vectors the
  // processor has (effects/vector_paths.hpp), with the same result. Silent (amplitude ±0, nothing
  // waiting): every sample would be a zero, so only the phase and the last output are worked out,
  // `out` is left as it was and false returned (Effect::next_samples); so too for a standing sine
  // (frequency 0) whose samples are zeros.
  bool next_samples(std::span<float> out);
  // Amplitude ±0 and nothing waiting: every sample is a zero until the next request.
  [[nodiscard]] bool silent() const { return !pending_ && amplitude_ == 0.0f; }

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
  void next_samples_baseline(std::span<float> out);
  void next_samples_avx2(std::span<float> out);
  void next_samples_avx512(std::span<float> out);
  void render_block(std::span<float> out);
  void skip_block(std::size_t count);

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
