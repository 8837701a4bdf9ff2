#include "audio/sample_format.hpp"

#include <algorithm>
#include <array>

namespace audio {
namespace {

constexpr std::array<std::string_view, 10> kNames = {"I8",  "I16", "I32", "I64", "U8",
                                                     "U16", "U32", "U64", "F32", "F64"};

// Calls fn with a value of the sample type of `format` (only its type matters).
template <class Fn>
void with_sample_type(SampleFormat format, Fn&& fn) {
  switch (format) {
    case SampleFormat::I8:
      return fn(std::int8_t{});
    case SampleFormat::I16:
      return fn(std::int16_t{});
    case SampleFormat::I32:
      return fn(std::int32_t{});
    case SampleFormat::I64:
      return fn(std::int64_t{});
    case SampleFormat::U8:
      return fn(std::uint8_t{});
    case SampleFormat::U16:
      return fn(std::uint16_t{});
    case SampleFormat::U32:
      return fn(std::uint32_t{});
    case SampleFormat::U64:
      return fn(std::uint64_t{});
    case SampleFormat::F32:
      return fn(float{});
    case SampleFormat::F64:
      return fn(double{});
  }
}

}  // namespace

std::string_view sample_format_name(SampleFormat format) noexcept {
  const auto index = static_cast<std::size_t>(format);
  return index < kNames.size() ? kNames[index] : std::string_view{"?"};
}

std::optional<SampleFormat> parse_sample_format(std::string_view name) noexcept {
  const auto* it = std::find(kNames.begin(), kNames.end(), name);
  if (it == kNames.end()) {
    return std::nullopt;
  }
  return static_cast<SampleFormat>(it - kNames.begin());
}

std::size_t sample_size(SampleFormat format) noexcept {
  std::size_t size = 0;
  with_sample_type(format, [&](auto sample) { size = sizeof(sample); });
  return size;
}

void convert_from_f32(const float* in, SampleFormat format, void* out, std::size_t samples) noexcept {
  with_sample_type(format, [&](auto sample) {
    using T = decltype(sample);
    auto* typed = static_cast<T*>(out);
    for (std::size_t i = 0; i < samples; ++i) {
      typed[i] = from_f32<T>(in[i]);
    }
  });
}

void convert_to_f32(SampleFormat format, const void* in, float* out, std::size_t samples) noexcept {
  with_sample_type(format, [&](auto sample) {
    using T = decltype(sample);
    const auto* typed = static_cast<const T*>(in);
    for (std::size_t i = 0; i < samples; ++i) {
      out[i] = to_f32<T>(typed[i]);
    }
  });
}

void write_silence(SampleFormat format, void* out, std::size_t samples) noexcept {
  with_sample_type(format, [&](auto sample) {
    using T = decltype(sample);
    std::fill_n(static_cast<T*>(out), samples, from_f32<T>(0.0f));
  });
}

}  // namespace audio
