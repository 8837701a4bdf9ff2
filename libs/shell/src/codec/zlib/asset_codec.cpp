// The asset table's codec on zlib (the Windows build: Debian has no MinGW build of brotli).
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>

#include "shell/assets.hpp"

namespace shell {
namespace {

constexpr std::size_t kDecodeStep = 4096;

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_asset_stream(std::span<const std::uint8_t> stream) {
  if (stream.size() > UINT_MAX) {
    return std::nullopt;
  }
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    return std::nullopt;
  }
  // zlib does not write through next_in.
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  std::array<std::uint8_t, kDecodeStep> chunk{};
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    result = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
  }
  const bool whole = result == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) {
    return std::nullopt;  // damaged, or it ended before the stream did
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> encode_asset_stream(std::span<const std::uint8_t> bytes,
                                                             int quality) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::vector<std::uint8_t> compressed(size);
  if (compress2(compressed.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()),
                std::clamp(quality, 0, 9)) != Z_OK) {
    return std::nullopt;
  }
  compressed.resize(size);
  return compressed;
}

}  // namespace shell
