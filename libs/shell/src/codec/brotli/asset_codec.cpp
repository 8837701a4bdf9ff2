// The asset table's codec on brotli.
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <array>

#include "shell/assets.hpp"

namespace shell {
namespace {

// Decoded output is drained in steps of this many bytes.
constexpr std::size_t kDecodeStep = 4096;

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_asset_stream(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  // The input size is a first guess; decoded output is usually larger.
  out.reserve(stream.size());
  std::array<std::uint8_t, kDecodeStep> chunk{};
  const std::uint8_t* next_in = stream.data();
  std::size_t available_in = stream.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The loop repeats only while the decoder needs more output room. A truncated stream stops with
  // NEEDS_MORE_INPUT and counts as a failure below. Each pass appends whatever was written into
  // chunk.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = chunk.data();
    std::size_t available_out = chunk.size();
    result =
        BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), chunk.data(), next_out);
  }
  BrotliDecoderDestroyInstance(decoder);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    return std::nullopt;  // damaged, or it ended before the stream did
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> encode_asset_stream(std::span<const std::uint8_t> bytes,
                                                             int quality) {
  // The buffer is sized to brotli's bound plus slack, then shrunk to the compressed size.
  std::vector<std::uint8_t> compressed(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  std::size_t size = compressed.size();
  if (BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(),
                            &size, compressed.data()) == BROTLI_FALSE) {
    return std::nullopt;
  }
  compressed.resize(size);
  return compressed;
}

}  // namespace shell
