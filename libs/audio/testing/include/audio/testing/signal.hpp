#pragma once
// Signal checks for captured audio: measured properties with margins, never sample-exact
// comparisons (a capture loses frames at its edges and a loaded machine may drop a few).
#include <cstddef>
#include <vector>

namespace audio::testing {

// Amplitude of the `frequency` component of `signal` (Hann-windowed Goertzel): a sine of amplitude
// A at that frequency gives about A.
double goertzel_amplitude(const std::vector<float>& signal, double frequency, double sample_rate);
// The `frequency` amplitude measured in windows of `window_seconds` (half overlapping) and the
// median taken: a short dropout (a stalled process on a loaded machine) does not move it, while a
// wrong level, channel or format does.
double tone_amplitude(const std::vector<float>& signal, double frequency, double sample_rate,
                      double window_seconds = 0.1);
// Root mean square.
double rms(const std::vector<float>& signal);
// Largest absolute sample.
double peak(const std::vector<float>& signal);
// The breaks in a tone: the lengths, in samples, of the stretches of `signal` where every sample
// lies below `level` in magnitude, those at least `shortest` samples long (a sine's own zero
// crossings are far shorter).
std::vector<std::size_t> quiet_stretches(const std::vector<float>& signal, float level, std::size_t shortest);

}  // namespace audio::testing
