// asset-pack: packs every file below --input into one compressed stream per distinct content and writes
// the blob and the C++ table that embeds it. Outputs are rewritten only when their bytes change, so an
// unchanged UI does not trigger a rebuild.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <CLI/CLI.hpp>

#include "shell/asset_pack.hpp"
#include "support/atomic_file.hpp"

namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool write_if_changed(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec) && read_all(path) == bytes) {
    return true;
  }
  if (auto written = support::write_file_atomically(path, bytes); !written) {
    std::fprintf(stderr, "asset-pack: %s\n", written.error().message.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Packs a web UI build folder into an embedded compressed asset table"};
  std::filesystem::path input;
  std::filesystem::path output_dir;
  std::string ns = "assets";
  std::string function = "embedded_assets";
  std::string symbol = "embedded_assets_blob";
  int quality = 9;
  bool coff = false;
  cli.add_option("--input", input, "UI build folder")->required();
  cli.add_option("--output-dir", output_dir, "where assets.bin and assets.cpp go")->required();
  cli.add_option("--namespace", ns, "namespace of the generated function");
  cli.add_option("--function", function, "name of the generated function");
  cli.add_option("--symbol", symbol, "assembler symbol of the blob");
  cli.add_option("--quality", quality, "compression quality 0-11 (brotli; zlib caps it at 9)")
      ->check(CLI::Range(0, 11));
  cli.add_flag("--coff", coff, "emit COFF sections (Windows targets)");
  CLI11_PARSE(cli, argc, argv);

  auto files = shell::collect_files(input);
  if (!files) {
    std::fprintf(stderr, "asset-pack: %s\n", files.error().c_str());
    return 1;
  }
  const auto count = files->size();
  auto packed = shell::pack_assets(std::move(*files), quality);
  if (!packed) {
    std::fprintf(stderr, "asset-pack: %s\n", packed.error().c_str());
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(output_dir, ec);
  // The generated source names the blob by this path for the build's assembler. A path with a root is
  // kept as given: a cross-built asset-pack running under Wine would otherwise prefix a drive letter
  // the host's assembler cannot open.
  auto blob_path = output_dir / "assets.bin";
  if (!blob_path.has_root_directory()) {
    blob_path = std::filesystem::absolute(blob_path);
  }
  const std::string_view blob(reinterpret_cast<const char*>(packed->blob.data()), packed->blob.size());
  const auto source = shell::generate_table_source(*packed, ns, function, symbol, blob_path, coff);
  if (!write_if_changed(blob_path, blob) || !write_if_changed(output_dir / "assets.cpp", source)) {
    return 1;
  }
  std::printf("asset-pack: %zu files, %zu streams, %zu bytes stored\n", count, packed->distinct_streams,
              packed->blob.size());
  return 0;
}
