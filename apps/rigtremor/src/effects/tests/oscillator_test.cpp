#include "effects/oscillator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace effects {
namespace {

constexpr float kRate = 48000.0f;

TEST(WrapPhase, MatchesFmodIncludingSignedZero) {
  const float values[] = {0.0f,
                          -0.0f,
                          1.0f,
                          -1.0f,
                          kTwoPi,
                          -kTwoPi,
                          kTwoPi + 0.5f,
                          -kTwoPi - 0.5f,
                          2.0f * kTwoPi,
                          -2.0f * kTwoPi,
                          12.6f,
                          100.0f,
                          -1000.25f,
                          std::nextafter(kTwoPi, 0.0f),
                          std::nextafter(2.0f * kTwoPi, 100.0f)};
  for (float x : values) {
    SCOPED_TRACE(x);
    const float expected = std::fmod(x, kTwoPi);
    const float wrapped = wrap_phase(x);
    EXPECT_EQ(wrapped, expected);
    EXPECT_EQ(std::signbit(wrapped), std::signbit(expected));
  }
  EXPECT_TRUE(std::isnan(wrap_phase(std::numeric_limits<float>::quiet_NaN())));
}

TEST(SineOscillator, AdvancesThePhaseByFrequencyTimesTwoPiOverRate) {
  SineOscillator oscillator(kRate, 100.0f, 1.0f);
  const float step = (100.0f * kTwoPi) / kRate;
  EXPECT_NEAR(step, 0.0130900, 1e-7);
  float expected_phase = 0.0f;
  for (int i = 0; i < 1000; ++i) {
    expected_phase = std::fmod(step + expected_phase, kTwoPi);
    const float out = oscillator.next_sample();
    ASSERT_EQ(oscillator.phase(), expected_phase) << "sample " << i;
    ASSERT_EQ(out, std::sin(expected_phase));
  }
}

TEST(SineOscillator, RequestedAmplitudeWaitsForTheSineToChangeSign) {
  SineOscillator oscillator(kRate, 100.0f, 1.0f);
  oscillator.next_sample();  // sine positive now
  oscillator.request_amplitude(0.5f);
  EXPECT_EQ(oscillator.state(), (OscillatorState{100.0f, 0.5f, 100.0f, 1.0f}));
  int sample = 1;
  for (;; ++sample) {
    const float out = oscillator.next_sample();
    if (std::sin(oscillator.phase()) < 0.0f) {
      EXPECT_FLOAT_EQ(out, 0.5f * std::sin(oscillator.phase())) << "takes over at the first negative sample";
      break;
    }
    ASSERT_EQ(oscillator.amplitude(), 1.0f) << "changed before the zero crossing at sample " << sample;
  }
  EXPECT_EQ(sample, 240);  // half a period of 100 Hz at 48 kHz
  EXPECT_FALSE(oscillator.pending());
  EXPECT_EQ(oscillator.state(), (OscillatorState{100.0f, 0.5f, 100.0f, 0.5f}));
}

TEST(SineOscillator, FromRestARequestWaitsWhileTheSineStaysPositive) {
  SineOscillator oscillator(kRate, 100.0f, 0.0f);
  oscillator.request_amplitude(1.0f);
  for (int i = 0; i < 239; ++i) {
    ASSERT_EQ(oscillator.next_sample(), 0.0f);
    ASSERT_TRUE(oscillator.pending());
  }
  // A later request replaces the waiting one.
  oscillator.request_amplitude(0.25f);
  while (oscillator.pending()) {
    oscillator.next_sample();
  }
  EXPECT_EQ(oscillator.amplitude(), 0.25f);
  EXPECT_LT(oscillator.last_output(), 0.0f);
}

TEST(SineOscillator, ZeroAmplitudeKeepsTheSignOfTheSineForTheNextChange) {
  SineOscillator oscillator(kRate, 100.0f, 0.0f);
  for (int i = 0; i < 300; ++i) {  // past the first zero crossing
    oscillator.next_sample();
  }
  EXPECT_EQ(oscillator.last_output(), 0.0f);
  EXPECT_TRUE(std::signbit(oscillator.last_output())) << "−0 after a negative sine";
  oscillator.request_amplitude(1.0f);
  oscillator.next_sample();
  EXPECT_TRUE(oscillator.pending()) << "the sine is still negative";
}

TEST(SineOscillator, ZeroFrequencyHoldsTheOutputAndTheRequest) {
  SineOscillator oscillator(kRate, 100.0f, 1.0f);
  for (int i = 0; i < 100; ++i) {
    oscillator.next_sample();
  }
  const float held = oscillator.last_output();
  oscillator.set_frequency(0.0f);
  oscillator.request_amplitude(0.0f);
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(oscillator.next_sample(), held);
  }
  EXPECT_TRUE(oscillator.pending());
}

TEST(SineOscillator, NegativeFrequencyRunsBackwardsWithinOneTurn) {
  SineOscillator oscillator(kRate, -1000.0f, 1.0f);
  float previous = 0.0f;
  for (int i = 0; i < 48000; ++i) {
    oscillator.next_sample();
    ASSERT_GT(oscillator.phase(), -kTwoPi);
    ASSERT_LE(oscillator.phase(), 0.0f);
    if (i > 0 && oscillator.phase() > previous) {
      EXPECT_NEAR(oscillator.phase() - previous, kTwoPi, 0.2f) << "only a wrap may move it forward";
    }
    previous = oscillator.phase();
  }
}

TEST(SineOscillator, NanAmplitudeLetsTheNextRequestTakeOverAtOnce) {
  SineOscillator oscillator(kRate, 100.0f, std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(std::isnan(oscillator.next_sample()));
  oscillator.request_amplitude(0.5f);
  const float out = oscillator.next_sample();
  EXPECT_FALSE(oscillator.pending());
  EXPECT_EQ(out, 0.5f * std::sin(oscillator.phase()));
}

TEST(SineOscillator, RestReturnsToTheStateOfANewOscillator) {
  SineOscillator oscillator(kRate, 100.0f, 1.0f);
  for (int i = 0; i < 77; ++i) {
    oscillator.next_sample();
  }
  oscillator.request_amplitude(0.3f);
  oscillator.rest();
  EXPECT_EQ(oscillator.phase(), 0.0f);
  EXPECT_EQ(oscillator.amplitude(), 0.0f);
  EXPECT_FALSE(oscillator.pending());
  EXPECT_FALSE(std::signbit(oscillator.last_output()));
  EXPECT_EQ(oscillator.frequency(), 100.0f);
}

}  // namespace
}  // namespace effects
