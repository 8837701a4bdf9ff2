#pragma once
// The ten sample formats of the audio host interface and the one place where samples are converted.
//
// from_f32<T>(x) turns a mixed value into a device sample:
//   x is first limited to [-1, 1]; a NaN becomes 0 (so unsigned formats get their midpoint).
//   i8/i16:  x * 2^7 / 2^15, limited to the type's range, fraction cut off (toward zero).
//   i32/i64: x * 2^31 / 2^63 in single precision, fraction cut off; a product of 2^31 (2^63) or more
//            gives the type's maximum.
//   u8..u64: the signed value of the same width plus 2^(bits-1).
//   f32/f64: x (widened for f64).
// to_f32<T>(s) is the inverse used by backends that play another format than the one the stream was
// built with (s / 2^(bits-1) after removing the unsigned offset; floats are narrowed unchanged).
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace audio {

enum class SampleFormat : std::uint8_t { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

inline constexpr SampleFormat kAllSampleFormats[] = {
    SampleFormat::I8,  SampleFormat::I16, SampleFormat::I32, SampleFormat::I64, SampleFormat::U8,
    SampleFormat::U16, SampleFormat::U32, SampleFormat::U64, SampleFormat::F32, SampleFormat::F64};

// Short form: "I8", "I16", ..., "F64".
std::string_view sample_format_name(SampleFormat format) noexcept;
// The format named by its short form (exact case), or nothing.
std::optional<SampleFormat> parse_sample_format(std::string_view name) noexcept;
// Bytes per sample: 1, 2, 4 or 8.
std::size_t sample_size(SampleFormat format) noexcept;

// The C++ sample types, one per format.
template <class T>
concept Sample = std::same_as<T, std::int8_t> || std::same_as<T, std::int16_t> ||
    std::same_as<T, std::int32_t> || std::same_as<T, std::int64_t> || std::same_as<T, std::uint8_t> ||
    std::same_as<T, std::uint16_t> || std::same_as<T, std::uint32_t> || std::same_as<T, std::uint64_t> ||
    std::same_as<T, float> || std::same_as<T, double>;

template <Sample T>
inline constexpr SampleFormat kSampleFormatOf = [] {
  if constexpr (std::is_floating_point_v<T>) {
    return sizeof(T) == 4 ? SampleFormat::F32 : SampleFormat::F64;
  } else if constexpr (std::is_signed_v<T>) {
    return sizeof(T) == 1   ? SampleFormat::I8
           : sizeof(T) == 2 ? SampleFormat::I16
           : sizeof(T) == 4 ? SampleFormat::I32
                            : SampleFormat::I64;
  } else {
    return sizeof(T) == 1   ? SampleFormat::U8
           : sizeof(T) == 2 ? SampleFormat::U16
           : sizeof(T) == 4 ? SampleFormat::U32
                            : SampleFormat::U64;
  }
}();

// [-1, 1], NaN → 0.
constexpr float limit_sample(float x) noexcept {
  if (std::isnan(x)) {
    return 0.0f;
  }
  return x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
}

namespace detail {

template <class S>
constexpr S signed_from_f32(float x) noexcept {
  static_assert(std::is_signed_v<S> && std::is_integral_v<S>);
  constexpr int kBits = static_cast<int>(sizeof(S) * 8);
  // 2^(bits-1) as a float; exact for every width.
  constexpr float kScale = static_cast<float>(std::uint64_t{1} << (kBits - 1));
  const float product = limit_sample(x) * kScale;
  if (product >= kScale) {
    return std::numeric_limits<S>::max();
  }
  if (product <= -kScale) {
    return std::numeric_limits<S>::min();
  }
  return static_cast<S>(product);  // truncates toward zero
}

}  // namespace detail

template <Sample T>
constexpr T from_f32(float x) noexcept {
  if constexpr (std::same_as<T, float>) {
    return limit_sample(x);
  } else if constexpr (std::same_as<T, double>) {
    return static_cast<double>(limit_sample(x));
  } else if constexpr (std::is_signed_v<T>) {
    return detail::signed_from_f32<T>(x);
  } else {
    using S = std::make_signed_t<T>;
    constexpr T kOffset = T{1} << (sizeof(T) * 8 - 1);
    return static_cast<T>(static_cast<T>(detail::signed_from_f32<S>(x)) + kOffset);
  }
}

template <Sample T>
constexpr float to_f32(T sample) noexcept {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<float>(sample);
  } else {
    constexpr int kBits = static_cast<int>(sizeof(T) * 8);
    constexpr float kScale = static_cast<float>(std::uint64_t{1} << (kBits - 1));
    if constexpr (std::is_signed_v<T>) {
      return static_cast<float>(sample) / kScale;
    } else {
      using S = std::make_signed_t<T>;
      constexpr T kOffset = T{1} << (kBits - 1);
      return static_cast<float>(static_cast<S>(static_cast<T>(sample - kOffset))) / kScale;
    }
  }
}

// Bulk forms with the format chosen at run time. `samples` counts samples, not bytes or frames;
// `out`/`in` must hold that many samples of `format`. No allocation; safe on an audio thread.
void convert_from_f32(const float* in, SampleFormat format, void* out, std::size_t samples) noexcept;
void convert_to_f32(SampleFormat format, const void* in, float* out, std::size_t samples) noexcept;

// Writes `samples` samples of silence (0 or the unsigned midpoint) in `format`.
void write_silence(SampleFormat format, void* out, std::size_t samples) noexcept;

// The widest vectors convert_from_f32 uses for float and 32-bit integer samples: the processor's
// widest unless limited (tests compare every width; all give the same samples).
enum class ConversionVectors : std::uint8_t { Sse2, Avx2, Avx512 };
void limit_conversion_vectors(ConversionVectors widest) noexcept;

}  // namespace audio
