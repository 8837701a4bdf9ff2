#include "effects/oscillator.hpp"

#include "effects/vector_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

namespace effects {
namespace {

constexpr float kOscillatorRate = 48000.0f;

// Distance in units in the last place between two finite floats (zeros of either sign are 0 apart).
std::int64_t ulps_apart(float a, float b) {
  const auto ordered = [](float x) {
    const auto bits = static_cast<std::int64_t>(std::bit_cast<std::int32_t>(x));
    return bits < 0 ? std::int64_t{INT32_MIN} - bits : bits;
  };
  const std::int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

// Our sine against the sine in double precision rounded to float, and its sign against std::sin's
// (what the amplitude take-over looks at): over a sweep of the whole phase range and every float
// near the multiples of π/4, where the sine crosses zero or turns and where the reduction switches
// between its sine and cosine polynomials. The sweep of every float follows (disabled: a minute).
TEST(Sine, WithinOneUlpOfTheCorrectlyRoundedSineWithTheSignOfStdSin) {
  const auto check = [](float x) {
    const float ours = sine(x);
    const auto reference = static_cast<float>(std::sin(static_cast<double>(x)));
    ASSERT_LE(ulps_apart(ours, reference), 1) << "x = " << x << " (" << std::hexfloat << x << ")";
    ASSERT_EQ(std::signbit(ours), std::signbit(std::sin(x))) << "x = " << x;
  };
  const float limit = 2.0f * std::numbers::pi_v<float>;
  for (std::uint32_t bits = 0; std::bit_cast<float>(bits) < limit; bits += 97) {
    const float x = std::bit_cast<float>(bits);
    check(x);
    check(-x);
  }
  for (int eighth = 1; eighth <= 8; ++eighth) {
    const auto centre = static_cast<float>(eighth * std::numbers::pi / 4.0);
    const std::uint32_t middle = std::bit_cast<std::uint32_t>(centre);
    for (std::uint32_t bits = middle - 20000; bits <= middle + 20000; ++bits) {
      check(std::bit_cast<float>(bits));
      check(-std::bit_cast<float>(bits));
    }
  }
  for (float x :
       {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), 1e-30f, 1e-4f, std::nextafter(limit, 0.0f)}) {
    check(x);
    check(-x);
  }
  EXPECT_TRUE(std::signbit(sine(-0.0f)));
  EXPECT_FALSE(std::signbit(sine(0.0f)));
  EXPECT_TRUE(std::isnan(sine(std::numeric_limits<float>::quiet_NaN())));
}

// Every float in [0, 2π) against the sine in extended precision rounded to float (odd symmetry
// covers the negatives): within 1 ulp, with the true sine's sign. Run it by hand after touching the
// sine: effects_test --gtest_also_run_disabled_tests --gtest_filter='Sine.*'
TEST(Sine, DISABLED_EveryFloatOfThePhaseRangeWithinOneUlp) {
  const std::uint32_t end = std::bit_cast<std::uint32_t>(kTwoPi);
  std::int64_t worst = 0;
  std::uint64_t wrong_signs = 0;
  for (std::uint32_t bits = 0; bits < end; ++bits) {
    const float x = std::bit_cast<float>(bits);
    const float ours = sine(x);
    const long double reference = std::sin(static_cast<long double>(x));
    worst = std::max(worst, ulps_apart(ours, static_cast<float>(reference)));
    wrong_signs += std::signbit(ours) != std::signbit(reference) ? 1 : 0;
  }
  EXPECT_LE(worst, 1);
  EXPECT_EQ(wrong_signs, 0u);
}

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

// The phases in runs against the recurrence one step at a time, bit for bit: ordinary steps, steps
// that round to half an ulp of some binade (ties; 83 Hz meets one between 1 and 2, from odd and even
// phases), steps below half an ulp (the phase stands still),
// negative and NaN steps, starts at zero, at a binade's top and just below 2π.
TEST(AdvancePhases, EqualsTheStepByStepRecurrenceBitForBitAndSkippingEndsWhereItEnds) {
  const float tie = std::ldexp(1.0f, -22);  // half an ulp of [2, 4)
  const float steps[] = {(100.0f * kTwoPi) / kOscillatorRate,
                         (38.0f * kTwoPi) / kOscillatorRate,
                         (83.0f * kTwoPi) / kOscillatorRate,
                         (0.5f * kTwoPi) / kOscillatorRate,
                         (5000.0f * kTwoPi) / kOscillatorRate,
                         tie,
                         3.0f * tie,
                         tie + std::ldexp(1.0f, -40),
                         std::ldexp(1.0f, -30),
                         0.0f,
                         -(100.0f * kTwoPi) / kOscillatorRate,
                         3.5f,
                         std::numeric_limits<float>::quiet_NaN()};
  const float starts[] = {0.0f, -0.0f, 1.0f, std::nextafter(2.0f, 0.0f), std::nextafter(kTwoPi, 0.0f),
                          0.3f, -2.5f};
  for (float step : steps) {
    for (float start : starts) {
      SCOPED_TRACE(::testing::Message() << "step " << step << " start " << start);
      std::vector<float> expected(6000);
      float phase = start;
      for (float& value : expected) {
        phase = wrap_phase(step + phase);
        value = phase;
      }
      std::vector<float> got(expected.size());
      float last = start;
      for (std::size_t done = 0, size = 1; done < got.size(); done += size, size = size * 3 % 257 + 1) {
        size = std::min(size, got.size() - done);
        const float skipped = skip_phases(last, step, size);
        last = advance_phases(last, step, std::span(got).subspan(done, size));
        ASSERT_EQ(std::bit_cast<std::uint32_t>(skipped), std::bit_cast<std::uint32_t>(last)) << "skipped";
      }
      ASSERT_EQ(std::memcmp(expected.data(), got.data(), got.size() * sizeof(float)), 0);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(last), std::bit_cast<std::uint32_t>(expected.back()));
    }
  }
}

// Blocks against one sample at a time, bit for bit, on every vector path this processor has: requests that
// take over at a block's first sample, at and around the 32-sample chunks of the take-over scan, not
// at all, with zero, NaN and infinite amplitudes, a standing and a backwards sine, a sine that stops
// and goes on; silent blocks (amplitude 0, nothing waiting) end with the same phase and last output.
TEST(SineOscillator, BlocksEqualSamplesOneAtATimeOnEveryVectorPath) {
  struct Case {
    float frequency;
    float amplitude;
    float requested;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {{100.0f, 1.0f, 0.5f},  {42.0f, 0.0f, 1.0f},  {4000.0f, 0.8f, 0.0f},
                        {52.5f, nan, 0.7f},    {38.0f, inf, 0.2f},   {0.0f, 1.0f, 0.3f},
                        {-220.0f, 0.4f, 0.9f}, {1500.0f, 0.6f, nan}, {9000.0f, 1.0f, -1.0f}};
  const std::size_t sizes[] = {1, 31, 32, 33, 64, 255, 256, 3, 97};
  for (const VectorPath path : {VectorPath::Baseline, VectorPath::Avx2, VectorPath::Avx512}) {
    limit_vector_path(path);
    int silent_blocks = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << "path " << static_cast<int>(vector_path()) << " frequency " << c.frequency
                   << " amplitude " << c.amplitude << " requested " << c.requested);
      SineOscillator one(kOscillatorRate, c.frequency, c.amplitude);
      SineOscillator block(kOscillatorRate, c.frequency, c.amplitude);
      std::vector<float> expected;
      std::vector<float> got;
      for (std::size_t round = 0; round < 40; ++round) {
        if (round == 20 || round == 30) {  // the sine stands still for ten rounds, wherever it was
          const float frequency = round == 20 ? 0.0f : c.frequency;
          one.set_frequency(frequency);
          block.set_frequency(frequency);
        }
        if (round % 3 != 2) {
          const float amplitude = round % 2 == 0 ? c.requested : c.amplitude;
          one.request_amplitude(amplitude);
          block.request_amplitude(amplitude);
        }
        const std::size_t size = sizes[round % std::size(sizes)];
        expected.resize(size);
        got.resize(size);
        for (float& sample : expected) {
          sample = one.next_sample();
        }
        const float untouched = std::numeric_limits<float>::max();
        std::fill(got.begin(), got.end(), untouched);
        if (block.next_samples(got)) {
          ASSERT_EQ(std::memcmp(expected.data(), got.data(), size * sizeof(float)), 0) << "round " << round;
        } else {
          ++silent_blocks;
          // Silent: only zeros were due (their signs play no part in a mix); `got` need not hold them.
          for (std::size_t i = 0; i < size; ++i) {
            ASSERT_EQ(expected[i], 0.0f) << "round " << round << " sample " << i;
          }
        }
        ASSERT_EQ(std::bit_cast<std::uint32_t>(one.last_output()),
                  std::bit_cast<std::uint32_t>(block.last_output()));
        ASSERT_EQ(one.pending(), block.pending());
        ASSERT_EQ(std::bit_cast<std::uint32_t>(one.amplitude()),
                  std::bit_cast<std::uint32_t>(block.amplitude()));
        ASSERT_EQ(std::bit_cast<std::uint32_t>(one.phase()), std::bit_cast<std::uint32_t>(block.phase()));
      }
    }
    EXPECT_GT(silent_blocks, 0);
  }
  limit_vector_path(VectorPath::Avx512);
}

TEST(SineOscillator, AdvancesThePhaseByFrequencyTimesTwoPiOverRate) {
  SineOscillator oscillator(kOscillatorRate, 100.0f, 1.0f);
  const float step = (100.0f * kTwoPi) / kOscillatorRate;
  EXPECT_NEAR(step, 0.0130900, 1e-7);
  float expected_phase = 0.0f;
  for (int i = 0; i < 1000; ++i) {
    expected_phase = std::fmod(step + expected_phase, kTwoPi);
    const float out = oscillator.next_sample();
    ASSERT_EQ(oscillator.phase(), expected_phase) << "sample " << i;
    ASSERT_EQ(out, sine(expected_phase));
  }
}

TEST(SineOscillator, RequestedAmplitudeWaitsForTheSineToChangeSign) {
  SineOscillator oscillator(kOscillatorRate, 100.0f, 1.0f);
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
  SineOscillator oscillator(kOscillatorRate, 100.0f, 0.0f);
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
  SineOscillator oscillator(kOscillatorRate, 100.0f, 0.0f);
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
  SineOscillator oscillator(kOscillatorRate, 100.0f, 1.0f);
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
  SineOscillator oscillator(kOscillatorRate, -1000.0f, 1.0f);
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
  SineOscillator oscillator(kOscillatorRate, 100.0f, std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(std::isnan(oscillator.next_sample()));
  oscillator.request_amplitude(0.5f);
  const float out = oscillator.next_sample();
  EXPECT_FALSE(oscillator.pending());
  EXPECT_EQ(out, 0.5f * sine(oscillator.phase()));
}

TEST(SineOscillator, RestReturnsToTheStateOfANewOscillator) {
  SineOscillator oscillator(kOscillatorRate, 100.0f, 1.0f);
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
