#include "audio/sample_format.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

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

namespace {

#if defined(__SSE2__)
// Float and 32-bit integer, the formats sound servers usually open streams in, a vector at a time with
// the results of from_f32: the output callbacks convert their whole blocks here. Each returns how many
// samples it converted (a multiple of its width); the caller converts the rest. The copies for wider
// vectors are the same steps with wider registers, picked at run time.
//
// max(x, −1) then min(…, 1) keeps a −0 and turns a NaN into −1 (the instructions return their second
// operand when a comparison is unordered); the ordered mask then makes that NaN +0.
//
// For 32-bit integers the limited value times 2^31 is exact and truncates to the same integer; the one
// product the conversion cannot hold, 2^31, comes back as INT32_MIN and is flipped to INT32_MAX by its
// mask.
std::size_t convert_block_sse2(const float* in, float* out, std::size_t samples) noexcept {
  const __m128 low = _mm_set1_ps(-1.0f);
  const __m128 high = _mm_set1_ps(1.0f);
  std::size_t i = 0;
  for (; i + 4 <= samples; i += 4) {
    const __m128 x = _mm_loadu_ps(in + i);
    const __m128 limited = _mm_min_ps(_mm_max_ps(x, low), high);
    _mm_storeu_ps(out + i, _mm_and_ps(limited, _mm_cmpord_ps(x, x)));
  }
  return i;
}

std::size_t convert_block_sse2(const float* in, std::int32_t* out, std::size_t samples) noexcept {
  const __m128 low = _mm_set1_ps(-1.0f);
  const __m128 high = _mm_set1_ps(1.0f);
  const __m128 scale = _mm_set1_ps(2147483648.0f);
  std::size_t i = 0;
  for (; i + 4 <= samples; i += 4) {
    const __m128 x = _mm_loadu_ps(in + i);
    const __m128 limited = _mm_and_ps(_mm_min_ps(_mm_max_ps(x, low), high), _mm_cmpord_ps(x, x));
    const __m128 product = _mm_mul_ps(limited, scale);
    const __m128i too_big = _mm_castps_si128(_mm_cmpge_ps(product, scale));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(_mm_cvttps_epi32(product), too_big));
  }
  return i;
}

[[gnu::target("avx2")]] std::size_t convert_block_avx2(const float* in, float* out,
                                                       std::size_t samples) noexcept {
  const __m256 low = _mm256_set1_ps(-1.0f);
  const __m256 high = _mm256_set1_ps(1.0f);
  std::size_t i = 0;
  for (; i + 8 <= samples; i += 8) {
    const __m256 x = _mm256_loadu_ps(in + i);
    const __m256 limited = _mm256_min_ps(_mm256_max_ps(x, low), high);
    _mm256_storeu_ps(out + i, _mm256_and_ps(limited, _mm256_cmp_ps(x, x, _CMP_ORD_Q)));
  }
  return i;
}

[[gnu::target("avx2")]] std::size_t convert_block_avx2(const float* in, std::int32_t* out,
                                                       std::size_t samples) noexcept {
  const __m256 low = _mm256_set1_ps(-1.0f);
  const __m256 high = _mm256_set1_ps(1.0f);
  const __m256 scale = _mm256_set1_ps(2147483648.0f);
  std::size_t i = 0;
  for (; i + 8 <= samples; i += 8) {
    const __m256 x = _mm256_loadu_ps(in + i);
    const __m256 limited =
        _mm256_and_ps(_mm256_min_ps(_mm256_max_ps(x, low), high), _mm256_cmp_ps(x, x, _CMP_ORD_Q));
    const __m256 product = _mm256_mul_ps(limited, scale);
    const __m256i too_big = _mm256_castps_si256(_mm256_cmp_ps(product, scale, _CMP_GE_OQ));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_xor_si256(_mm256_cvttps_epi32(product), too_big));
  }
  return i;
}

// min(max(x, low), high) as the SSE and AVX forms compute it, in the masked forms of the instructions
// (GCC 12's unmasked ones pass an undefined source that -Wmaybe-uninitialized reports).
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512 limit16(__m512 x, __m512 low, __m512 high) {
  const __m512 raised = _mm512_mask_max_ps(x, 0xFFFF, x, low);
  return _mm512_mask_min_ps(raised, 0xFFFF, raised, high);
}

[[gnu::target("avx512f")]] std::size_t convert_block_avx512(const float* in, float* out,
                                                            std::size_t samples) noexcept {
  const __m512 low = _mm512_set1_ps(-1.0f);
  const __m512 high = _mm512_set1_ps(1.0f);
  std::size_t i = 0;
  for (; i + 16 <= samples; i += 16) {
    const __m512 x = _mm512_loadu_ps(in + i);
    _mm512_storeu_ps(out + i,
                     _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(x, x, _CMP_ORD_Q), limit16(x, low, high)));
  }
  return i;
}

[[gnu::target("avx512f")]] std::size_t convert_block_avx512(const float* in, std::int32_t* out,
                                                            std::size_t samples) noexcept {
  const __m512 low = _mm512_set1_ps(-1.0f);
  const __m512 high = _mm512_set1_ps(1.0f);
  const __m512 scale = _mm512_set1_ps(2147483648.0f);
  const __m512i largest = _mm512_set1_epi32(2147483647);
  std::size_t i = 0;
  for (; i + 16 <= samples; i += 16) {
    const __m512 x = _mm512_loadu_ps(in + i);
    const __m512 limited = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(x, x, _CMP_ORD_Q), limit16(x, low, high));
    const __m512 product = _mm512_mul_ps(limited, scale);
    const __mmask16 too_big = _mm512_cmp_ps_mask(product, scale, _CMP_GE_OQ);
    // The masked form: GCC 12's unmasked one passes an undefined source that -Wmaybe-uninitialized
    // reports.
    const __m512i truncated = _mm512_mask_cvttps_epi32(_mm512_setzero_si512(), 0xFFFF, product);
    _mm512_storeu_si512(out + i, _mm512_mask_mov_epi32(truncated, too_big, largest));
  }
  return i;
}

ConversionVectors processor_vectors() noexcept {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") != 0) {
    return ConversionVectors::Avx512;
  }
  return __builtin_cpu_supports("avx2") != 0 ? ConversionVectors::Avx2 : ConversionVectors::Sse2;
}

std::atomic<ConversionVectors> g_vector_limit{ConversionVectors::Avx512};

ConversionVectors conversion_vectors() noexcept {
  static const ConversionVectors widest = processor_vectors();
  return std::min(widest, g_vector_limit.load(std::memory_order_relaxed));
}

template <class T>
requires std::is_same_v<T, float> || std::is_same_v<T, std::int32_t> std::size_t convert_block(
    const float* in, T* out, std::size_t samples)
noexcept {
  switch (conversion_vectors()) {
    case ConversionVectors::Avx512:
      return convert_block_avx512(in, out, samples);
    case ConversionVectors::Avx2:
      return convert_block_avx2(in, out, samples);
    case ConversionVectors::Sse2:
      break;
  }
  return convert_block_sse2(in, out, samples);
}
#endif

template <class T>
std::size_t convert_block(const float* /*in*/, T* /*out*/, std::size_t /*samples*/) noexcept {
  return 0;
}

}  // namespace

void convert_from_f32(const float* in, SampleFormat format, void* out, std::size_t samples) noexcept {
  with_sample_type(format, [&](auto sample) {
    using T = decltype(sample);
    auto* typed = static_cast<T*>(out);
    for (std::size_t i = convert_block(in, typed, samples); i < samples; ++i) {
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

void limit_conversion_vectors(ConversionVectors widest) noexcept {
#if defined(__SSE2__)
  g_vector_limit.store(widest, std::memory_order_relaxed);
#else
  (void)widest;
#endif
}

void write_silence(SampleFormat format, void* out, std::size_t samples) noexcept {
  with_sample_type(format, [&](auto sample) {
    using T = decltype(sample);
    std::fill_n(static_cast<T*>(out), samples, from_f32<T>(0.0f));
  });
}

}  // namespace audio
