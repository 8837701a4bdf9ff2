#pragma once
// A single-precision sine for the oscillators' phases, written so that a loop of it vectorises:
// no branch, no table, no call. Computed in double precision (the reduction by π with a two-part π
// whose high part times the quotient is exact, then an odd polynomial), so it is within 1 ulp of the
// correctly rounded sine, and nearly always equal to it, over |x| < 8: the oscillators keep their
// phase within (−2π, 2π). Zeros keep their sign and a NaN gives a NaN, so the sign rule of an
// amplitude change comes out as with std::sin. Outside |x| < 8 the result is not a sine.
#include <bit>
#include <cstdint>

namespace effects {

inline float sine(float x) {
  constexpr double kInversePi = 0x1.45f306dc9c883p-2;
  constexpr double kRound = 0x1.8p52;               // adding it rounds a small number to an integer
  constexpr double kPiHigh = 0x1.921fb544p1;        // 33 bits: times a quotient below 4, exact
  constexpr double kPiLow = 0x1.0b4611a626331p-33;  // π − kPiHigh
  const double wide = x;
  const double shifted = wide * kInversePi + kRound;
  const double quotient = shifted - kRound;  // the nearest integer to x / π
  // sin(x) = (−1)^quotient × sin(x − quotient × π); the quotient's last bit is the shifted value's.
  const std::uint64_t flip = std::bit_cast<std::uint64_t>(shifted) << 63;
  const double r = (wide - quotient * kPiHigh) - quotient * kPiLow;  // within [−π/2, π/2]
  const double z = r * r;
  // Taylor terms to r^15 (the next is below 1e-11 of the result); r × (…) keeps the sign of a zero.
  const double s =
      r * (1.0 +
           z * (-1.0 / 6.0 +
                z * (1.0 / 120.0 +
                     z * (-1.0 / 5040.0 + z * (1.0 / 362880.0 + z * (-1.0 / 39916800.0 +
                                                                     z * (1.0 / 6227020800.0 +
                                                                          z * (-1.0 / 1307674368000.0))))))));
  return static_cast<float>(std::bit_cast<double>(std::bit_cast<std::uint64_t>(s) ^ flip));
}

}  // namespace effects
