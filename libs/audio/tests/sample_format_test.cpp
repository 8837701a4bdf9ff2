/*
 * Checks how float samples become each sample format. A table of values gives what every format
 * must make of each float, and each row goes both through the typed from_f32 and through the bulk
 * convert_from_f32, which picks the format at run time. Bulk results are compared with the typed
 * ones byte for byte, over a long run, from two start offsets and at each vector width. Further
 * tests cover the conversion back with to_f32, silence, and the tables of names and sizes.
 */
#include "audio/sample_format.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace audio {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kTwo62 = std::uint64_t{1} << 62;
constexpr std::uint64_t kTwo63 = std::uint64_t{1} << 63;

// One mixed value and what every format makes of it.
struct Row {
  float x;
  std::int8_t i8;
  std::int16_t i16;
  std::int32_t i32;
  std::int64_t i64;
  std::uint8_t u8;
  std::uint16_t u16;
  std::uint32_t u32;
  std::uint64_t u64;
  float f32;
};

// Signed formats scale by 2^(bits−1) and cut the fraction toward zero; −1 reaches the minimum and
// +1 is held at the maximum. Unsigned formats add the midpoint 2^(bits−1) to the signed value, so
// 0.5 in U8 is 128 + 64 = 192 and −0.3 is 128 − 38 = 90. The largest float below 1 is 1 − 2^−24:
// in I32 that is 2^31 − 2^7 = 2147483520, and in U32 it is 2^31 more, 4294967168.
const Row kRows[] = {
    // x      i8    i16     i32          i64                         u8   u16    u32          u64 f32
    {1.0f, 127, 32767, 2147483647, kI64Max, 255, 65535, 4294967295u, ~std::uint64_t{0}, 1.0f},
    {-1.0f, -128, -32768, -2147483647 - 1, kI64Min, 0, 0, 0u, 0u, -1.0f},
    {0.5f, 64, 16384, 1073741824, std::int64_t{1} << 62, 192, 49152, 3221225472u, 3 * kTwo62, 0.5f},
    {-0.5f, -64, -16384, -1073741824, -(std::int64_t{1} << 62), 64, 16384, 1073741824u, kTwo62, -0.5f},
    {0.0f, 0, 0, 0, 0, 128, 32768, 2147483648u, kTwo63, 0.0f},
    // NaN never reaches a device: it is silence (the midpoint in unsigned formats).
    {kNaN, 0, 0, 0, 0, 128, 32768, 2147483648u, kTwo63, 0.0f},
    // Beyond ±1 is limited first.
    {1.3f, 127, 32767, 2147483647, kI64Max, 255, 65535, 4294967295u, ~std::uint64_t{0}, 1.0f},
    {-1.5f, -128, -32768, -2147483647 - 1, kI64Min, 0, 0, 0u, 0u, -1.0f},
    {std::numeric_limits<float>::infinity(), 127, 32767, 2147483647, kI64Max, 255, 65535, 4294967295u,
     ~std::uint64_t{0}, 1.0f},
    // The fraction is cut off toward zero: 0.3 * 32768 = 9830.4, 0.3 * 128 = 38.4.
    // The largest float below 1 stays below every maximum.
    {0.99999994f, 127, 32767, 2147483520, 9223371487098961920, 255, 65535, 4294967168u, 18446743523953737728u,
     0.99999994f},
    // 0.3f * 2^63 is exact in single precision: 2767011721007595520.
    {0.3f, 38, 9830, 644245120, 2767011721007595520, 166, 42598, 2791728768u, 11990383757862371328u, 0.3f},
    {-0.3f, -38, -9830, -644245120, -2767011721007595520, 90, 22938, 1503238528u, 6456360315847180288u,
     -0.3f},
};

// Calls fn with a value of every sample type (only its type matters).
template <class Fn>
void for_each_sample_type(Fn&& fn) {
  // Ten types are covered, double included; the table has no double column, so double is checked
  // against the f32 column widened.
  fn(std::int8_t{});
  fn(std::int16_t{});
  fn(std::int32_t{});
  fn(std::int64_t{});
  fn(std::uint8_t{});
  fn(std::uint16_t{});
  fn(std::uint32_t{});
  fn(std::uint64_t{});
  fn(float{});
  fn(double{});
}

template <Sample T>
std::vector<std::byte> bytes_of(T value) {
  // Results are compared as bytes, so 0.0 and −0.0 count as different, and NaN patterns, which ==
  // would never match, can still be compared.
  std::vector<std::byte> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// The bulk, run-time-dispatched form must agree with the typed one.
template <Sample T>
void expect_bulk_matches(float x) {
  // One sample goes through the format enum, which is the same path the streams use.
  T out{};
  convert_from_f32(&x, kSampleFormatOf<T>, &out, 1);
  EXPECT_EQ(bytes_of(out), bytes_of(from_f32<T>(x))) << sample_format_name(kSampleFormatOf<T>) << " x=" << x;
}

TEST(SampleConversion, EveryFormatConvertsTheTableValues) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(testing::Message() << "x=" << row.x);
    EXPECT_EQ(from_f32<std::int8_t>(row.x), row.i8);
    EXPECT_EQ(from_f32<std::int16_t>(row.x), row.i16);
    EXPECT_EQ(from_f32<std::int32_t>(row.x), row.i32);
    EXPECT_EQ(from_f32<std::uint8_t>(row.x), row.u8);
    EXPECT_EQ(from_f32<std::uint16_t>(row.x), row.u16);
    EXPECT_EQ(from_f32<std::uint32_t>(row.x), row.u32);
    EXPECT_EQ(from_f32<std::int64_t>(row.x), row.i64);
    EXPECT_EQ(from_f32<std::uint64_t>(row.x), row.u64);
    EXPECT_EQ(from_f32<float>(row.x), row.f32);
    // The double result must be exactly the float result widened.
    EXPECT_EQ(from_f32<double>(row.x), static_cast<double>(row.f32));

    // Every row also goes through the bulk path, for each of the ten types.
    for_each_sample_type([&](auto sample) { expect_bulk_matches<decltype(sample)>(row.x); });
  }
}

// A run converted at once, through its vector body and its tail, from an unaligned start: every sample
// as from_f32 gives it, the sign of a zero included, at every vector width.
template <Sample T>
void expect_run_matches(const std::vector<float>& values) {
  // Starting at 1 begins the run one float past the first, so the vector body and the tail split
  // the run differently than from 0; count shrinks to match.
  for (std::size_t start : {std::size_t{0}, std::size_t{1}}) {
    const std::size_t count = values.size() - start;
    std::vector<T> out(count);
    convert_from_f32(values.data() + start, kSampleFormatOf<T>, out.data(), count);
    for (std::size_t i = 0; i < count; ++i) {
      // An ASSERT stops this run's check at its first mismatch, which keeps one fault from
      // flooding the log.
      ASSERT_EQ(bytes_of(out[i]), bytes_of(from_f32<T>(values[start + i])))
          << sample_format_name(kSampleFormatOf<T>) << " x=" << values[start + i] << " at " << i;
    }
  }
}

TEST(SampleConversion, TheBulkFormConvertsARunAsEachSampleAlone) {
  // The values lie at the edges: just above 1, just below −1, −∞, the smallest denormal, a
  // negative NaN and a tiny positive value. The table values follow, then 401 ramp values from
  // −1.5 to 1.5 in steps of 0.0075, so both clamps and the whole range are covered.
  std::vector<float> values = {-0.0f,
                               std::nextafter(1.0f, 2.0f),
                               std::nextafter(-1.0f, -2.0f),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::denorm_min(),
                               -std::numeric_limits<float>::quiet_NaN(),
                               1e-10f};
  for (const Row& row : kRows) {
    values.push_back(row.x);
  }
  for (int i = 0; i <= 400; ++i) {
    values.push_back(-1.5f + 0.0075f * static_cast<float>(i));
  }
  // With every vector width this processor has (the widest first).
  for (const auto widest : {ConversionVectors::Avx512, ConversionVectors::Avx2, ConversionVectors::Sse2}) {
    limit_conversion_vectors(widest);
    SCOPED_TRACE(static_cast<int>(widest));
    for_each_sample_type([&](auto sample) { expect_run_matches<decltype(sample)>(values); });
  }
  // Puts the limit back to the widest, so the tests that follow do not run with the narrowest
  // width set here.
  limit_conversion_vectors(ConversionVectors::Avx512);
}

template <Sample T>
void expect_round_trip(float x) {
  // The tolerance is one integer step, 2^−(bits−1): 1/128 for 8-bit and 1/32768 for 16-bit. Float
  // types get 0 and must return x exactly.
  constexpr int kBits = static_cast<int>(sizeof(T) * 8);
  const float step =
      std::is_floating_point_v<T> ? 0.0f : 1.0f / static_cast<float>(std::uint64_t{1} << (kBits - 1));
  EXPECT_NEAR(to_f32<T>(from_f32<T>(x)), x, step) << sample_format_name(kSampleFormatOf<T>) << " x=" << x;
}

TEST(SampleConversion, ToF32InvertsFromF32WithinOneStep) {
  for (float x : {-1.0f, -0.5f, -0.3f, 0.0f, 0.25f, 0.5f, 0.7f, 1.0f}) {
    for_each_sample_type([&](auto sample) { expect_round_trip<decltype(sample)>(x); });
  }
  // The bulk form too: the unsigned midpoint is 0.
  const std::uint16_t u16[] = {32768, 65535, 0};
  float out[3] = {};
  convert_to_f32(SampleFormat::U16, u16, out, 3);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_NEAR(out[1], 1.0f, 1.0f / 32768);
  EXPECT_EQ(out[2], -1.0f);
}

TEST(SampleConversion, SilenceIsZeroOrTheUnsignedMidpoint) {
  for (SampleFormat format : kAllSampleFormats) {
    // 24 bytes hold three samples of the widest 8-byte formats. Filling with 0x5a makes any byte
    // written past three samples of a narrower format show up as a difference. The expected buffer
    // is three converted zeros over the same fill, so silence must equal conversion of 0.0.
    std::array<std::byte, 3 * 8> buffer;
    buffer.fill(std::byte{0x5a});
    write_silence(format, buffer.data(), 3);
    std::array<std::byte, 3 * 8> expected;
    expected.fill(std::byte{0x5a});
    const float zero = 0.0f;
    for (int i = 0; i < 3; ++i) {
      convert_from_f32(&zero, format, expected.data() + i * sample_size(format), 1);
    }
    EXPECT_EQ(buffer, expected) << sample_format_name(format);
  }
  std::uint8_t u8 = 0;
  // Unsigned silence is the midpoint, not zero.
  write_silence(SampleFormat::U8, &u8, 1);
  EXPECT_EQ(u8, 128);
}

TEST(SampleFormat, NamesSizesAndTypesAgree) {
  const std::pair<SampleFormat, std::size_t> sizes[] = {
      {SampleFormat::I8, 1},  {SampleFormat::I16, 2}, {SampleFormat::I32, 4}, {SampleFormat::I64, 8},
      {SampleFormat::U8, 1},  {SampleFormat::U16, 2}, {SampleFormat::U32, 4}, {SampleFormat::U64, 8},
      {SampleFormat::F32, 4}, {SampleFormat::F64, 8}};
  // Each name must parse back to its own format.
  for (auto [format, size] : sizes) {
    EXPECT_EQ(sample_size(format), size);
    EXPECT_EQ(parse_sample_format(sample_format_name(format)), format);
  }
  EXPECT_EQ(sample_format_name(SampleFormat::I32), "I32");
  // Parsing is case-sensitive: a lower-case name is refused.
  EXPECT_EQ(parse_sample_format("i32"), std::nullopt);
  static_assert(kSampleFormatOf<std::uint16_t> == SampleFormat::U16);
  static_assert(kSampleFormatOf<double> == SampleFormat::F64);
  // from_f32 is constexpr, so a conversion can be checked by static_assert.
  static_assert(from_f32<std::int16_t>(0.5f) == 16384);  // usable at compile time
}

}  // namespace
}  // namespace audio
