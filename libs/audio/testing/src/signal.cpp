/*
 * Measures test signals: the strength of one frequency by a Hann-windowed Goertzel filter, its
 * median over overlapping stretches, RMS and peak level, and the lengths of quiet runs. Each works
 * on plain float samples of one channel.
 */
#include "audio/testing/signal.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace audio::testing {

// Dividing by the window sum removes the window's gain, so a steady sine of amplitude A gives
// about A. Fewer than 2 samples return 0, which also keeps n - 1 from being zero.
double goertzel_amplitude(const std::vector<float>& signal, double frequency, double sample_rate) {
  const std::size_t n = signal.size();
  if (n < 2 || sample_rate <= 0) {
    return 0.0;
  }
  // Hann window: a frequency that does not fit a whole number of periods leaks little.
  const double omega = 2.0 * std::numbers::pi * frequency / sample_rate;
  const double coefficient = 2.0 * std::cos(omega);
  double s1 = 0.0;
  double s2 = 0.0;
  double window_sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w =
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1));
    window_sum += w;
    const double s0 = w * static_cast<double>(signal[i]) + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double real = s1 - s2 * std::cos(omega);
  const double imag = s2 * std::sin(omega);
  return 2.0 * std::hypot(real, imag) / window_sum;
}

double tone_amplitude(const std::vector<float>& signal, double frequency, double sample_rate,
                      double window_seconds) {
  // The step is half a window, and window is at least 2 below, so the step is never 0. Example:
  // 0.1 s at 48000 Hz is 4800 samples, step 2400; 12000 samples give starts 0, 2400, 4800 and
  // 7200, four amplitudes, and the third smallest is returned.
  const auto window = static_cast<std::size_t>(window_seconds * sample_rate);
  if (window < 2 || signal.size() < window) {
    return goertzel_amplitude(signal, frequency, sample_rate);
  }
  std::vector<double> amplitudes;
  for (std::size_t start = 0; start + window <= signal.size(); start += window / 2) {
    const std::vector<float> part(signal.begin() + static_cast<std::ptrdiff_t>(start),
                                  signal.begin() + static_cast<std::ptrdiff_t>(start + window));
    amplitudes.push_back(goertzel_amplitude(part, frequency, sample_rate));
  }
  std::nth_element(amplitudes.begin(),
                   amplitudes.begin() + static_cast<std::ptrdiff_t>(amplitudes.size() / 2), amplitudes.end());
  return amplitudes[amplitudes.size() / 2];
}

double rms(const std::vector<float>& signal) {
  if (signal.empty()) {
    return 0.0;
  }
  double sum = 0.0;
  for (float x : signal) {
    sum += static_cast<double>(x) * x;
  }
  return std::sqrt(sum / static_cast<double>(signal.size()));
}

double peak(const std::vector<float>& signal) {
  double largest = 0.0;
  for (float x : signal) {
    largest = std::max(largest, std::abs(static_cast<double>(x)));
  }
  return largest;
}

std::vector<std::size_t> quiet_stretches(const std::vector<float>& signal, float level,
                                         std::size_t shortest) {
  std::vector<std::size_t> stretches;
  std::size_t run = 0;
  // Runs to size inclusive so a quiet run at the very end is counted too. Example: level 0.1,
  // shortest 2 and samples 0, 0, 1, 0 give {2}; the final run of 1 is too short.
  for (std::size_t i = 0; i <= signal.size(); ++i) {
    if (i < signal.size() && std::abs(signal[i]) < level) {
      ++run;
      continue;
    }
    // run > 0 keeps a shortest of 0 from adding empty runs.
    if (run > 0 && run >= shortest) {
      stretches.push_back(run);
    }
    run = 0;
  }
  return stretches;
}

}  // namespace audio::testing
