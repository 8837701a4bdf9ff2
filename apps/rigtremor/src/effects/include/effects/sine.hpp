#pragma once
// A single-precision sine for the oscillators' phases, written so that a loop of it vectorises in
// single precision: no branch, no table, no call, no fused multiply-add (so every machine and every
// vector width gives the same bits). Over |x| < 2π (the oscillators keep their phase within
// (−2π, 2π)) it is within 1 ulp of the correctly rounded sine, and equal to it for all but about
// 0.2 % of the floats there; zeros keep their sign, a NaN gives a NaN, and every other result has
// the sign of the true sine, so the sign rule of an amplitude change comes out as with std::sin.
// Outside |x| < 2π the result is not a sine.
//
// x = q × π/2 + r with |r| <= π/4: π/2 in four parts whose products with q (|q| <= 4) are exact,
// the first two subtractions exact as well, and the rounding error of the third carried on as a
// low part, so r keeps its relative accuracy next to the zeros of the sine. Then sin(r) or cos(r)
// by the quadrant, each a short polynomial with the low part's first-order term.
#include <bit>
#include <cstdint>

namespace effects {

[[gnu::always_inline]] inline float sine(float x) {
  constexpr float kTwoOverPi = 0x1.45f306p-1f;
  constexpr float kRound = 0x1.8p23f;  // adding it rounds a small number to an integer
  constexpr float kHalfPi1 = 0x1.921fb0p+0f;
  constexpr float kHalfPi2 = 0x1.4p-22f;
  constexpr float kHalfPi3 = 0x1.110b4p-26f;
  constexpr float kHalfPi4 = 0x1.84698ap-48f;
  const float shifted = x * kTwoOverPi + kRound;
  const float q = shifted - kRound;  // the nearest integer to x / (π/2); its low bits are shifted's
  const auto quadrant = std::bit_cast<std::uint32_t>(shifted);
  const float a = (x - q * kHalfPi1) - q * kHalfPi2;  // exact
  const float b = q * kHalfPi3;                       // exact
  const float r = a - b;
  // The rounding error of a − b (two-sum), less the fourth part: r + low is the reduced argument.
  const float b_seen = a - r;
  const float a_seen = r + b_seen;
  const float low = (a - a_seen) - (q * kHalfPi4 - (b_seen - b));
  const float z = r * r;
  const float sin_r = r + (r * z * (-1.6666654611e-1f + z * (8.3321608736e-3f + z * -1.9515295891e-4f)) +
                           low * (1.0f - 0.5f * z));
  // cos(r) with the rounding of 1 − z/2 carried on.
  const float half_z = 0.5f * z;
  const float w = 1.0f - half_z;
  const float cos_r =
      w + (((1.0f - w) - half_z) +
           (z * z * (4.166664568298827e-2f + z * (-1.388731625493765e-3f + z * 2.443315711809948e-5f)) -
            r * low));
  // sin(r) has the sign of r; or-ing r's sign in keeps it for r = −0 too.
  const std::uint32_t sin_bits =
      std::bit_cast<std::uint32_t>(sin_r) | (std::bit_cast<std::uint32_t>(r) & 0x80000000u);
  const std::uint32_t odd = 0u - (quadrant & 1u);
  const std::uint32_t bits = (sin_bits & ~odd) | (std::bit_cast<std::uint32_t>(cos_r) & odd);
  // Quadrants 2 and 3 (mod 4) are the negatives of 0 and 1.
  return std::bit_cast<float>(bits ^ ((quadrant & 2u) << 30));
}

}  // namespace effects
