#pragma once
// Packing of the embedded asset table (the build side of assets.hpp): each file becomes one compressed
// stream, identical contents share one stream, and an open-addressed index over the paths is laid
// out so that AssetTable finds a path with one hash and a short probe. Used by tools/asset-pack at
// build time and by tests that need a real table.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"
#include "support/result.hpp"

namespace shell {

struct PackFile {
  std::string path;  // the key: "/index.html"
  std::vector<std::uint8_t> bytes;
};

class PackedAssets {
 public:
  PackedAssets() = default;
  PackedAssets(const PackedAssets& other) { *this = other; }
  PackedAssets& operator=(const PackedAssets& other);

  // A view over this object (valid while it lives and is not changed).
  [[nodiscard]] AssetTable table() const;

  std::vector<std::uint8_t> blob;   // every distinct stream, back to back
  std::vector<std::string> paths;   // table order
  std::vector<AssetEntry> entries;  // path views into `paths`
  std::vector<std::int32_t> index;  // power-of-two size, -1 for free slots
  std::size_t distinct_streams = 0;

  // Points the entries' path views at `paths` again (after copying or filling them).
  void rebind();
};

// Compresses and indexes `files` (paths must be unique keys). `quality` is brotli's 0-11.
support::Result<PackedAssets, std::string> pack_assets(std::vector<PackFile> files, int quality = 9);

// Every regular file below `folder`, keyed "/" + its relative path with "/" separators, in sorted
// order.
support::Result<std::vector<PackFile>, std::string> collect_files(const std::filesystem::path& folder);

// C++ source defining `<function_namespace>::<function>()`, which returns the AssetTable over the
// streams. The blob file is placed in the program's read-only data under `blob_symbol` by a GNU
// assembler ".incbin" (ELF sections, or COFF ones when `coff`), so even a large UI compiles fast.
std::string generate_table_source(const PackedAssets& packed, std::string_view function_namespace,
                                  std::string_view function, std::string_view blob_symbol,
                                  const std::filesystem::path& blob_path, bool coff = false);

}  // namespace shell
