/*
 * Tests packing, lookup and serving of embedded web assets. The fixture packs ten files, among
 * them two byte-identical GIFs, a 1000-byte video, a file with no extension and an empty file. The
 * tests then check key normalization, how requests map to files with the entry page as fallback,
 * start paths for windows, sharing of identical data, byte ranges, damaged streams and the
 * generated table source.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "shell/asset_pack.hpp"

namespace shell {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// The six-byte GIF signature followed by 5000 bytes that depend on salt, so equal salts give
// identical files and different salts give different ones. The cast wraps each value modulo 256.
std::vector<std::uint8_t> gif_bytes(std::uint8_t salt) {
  std::vector<std::uint8_t> out = bytes_of("GIF89a");
  for (int i = 0; i < 5000; ++i) {
    out.push_back(static_cast<std::uint8_t>(i * 31 + salt));
  }
  return out;
}

class AssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<PackFile> files = {
        {"/index.html", bytes_of("<!doctype html><html><body>entry</body></html>")},
        {"/assets/index-abc.js", bytes_of("console.log('ui');")},
        {"/assets/style.css", bytes_of("body{}")},
        {"/x.gif", gif_bytes(1)},
        {"/animations/generic/switch_to_seat.gif", gif_bytes(7)},
        {"/animations/generic/switch_to_top.gif", gif_bytes(7)},
        {"/video/bg.mp4", video_},
        {"/assets/noext", bytes_of("\x89PNG\r\n\x1a\nrest")},
        {"/.gitkeep", {}},
        {"/settings/index.html", bytes_of("<html>settings</html>")},
    };
    auto packed = pack_assets(std::move(files));
    // Failing here ends the test and prints the packing error.
    ASSERT_TRUE(packed) << packed.error();
    packed_ = std::move(*packed);
    table_ = packed_.table();
  }

  // video_ is initialized when the fixture is built, before SetUp runs, so the file list can copy
  // it. After the eight header bytes the values count up from 0, wrapping at 256, so every byte
  // range has a known content.
  std::vector<std::uint8_t> video_ = [] {
    std::vector<std::uint8_t> out = {0, 0, 0, 0x18, 'f', 't', 'y', 'p'};
    out.resize(1000);
    std::iota(out.begin() + 8, out.end(), std::uint8_t{0});
    return out;
  }();
  PackedAssets packed_;
  AssetTable table_;
};

// Normalization adds a leading slash, turns backslashes into slashes, and drops doubled slashes,
// "." segments and a trailing slash. It keeps ".." as a segment and maps the empty path to "/".
TEST_F(AssetsTest, KeysAreNormalizedPaths) {
  for (const auto& [path, key] :
       std::vector<std::pair<std::string, std::string>>{{"index.html", "/index.html"},
                                                        {"/index.html", "/index.html"},
                                                        {"\\index.html", "/index.html"},
                                                        {"assets//x/./y.js", "/assets/x/y.js"},
                                                        {"effects/seat/", "/effects/seat"},
                                                        {"../secret", "/../secret"},
                                                        {"", "/"}}) {
    EXPECT_EQ(asset_key(path), key) << path;
  }
}

// Paths missing from the table, such as /effects/seat/ and /favicon.ico, get the entry page. A
// folder with its own index.html gets that page, with or without a trailing slash. Query and
// fragment are dropped and percent escapes decoded. The type comes from the extension, or for
// /assets/noext from the PNG signature in its content.
TEST_F(AssetsTest, RequestsBecomeFilesWithTheirFallbacks) {
  struct Case {
    const char* target;
    int status;
    const char* type;
    std::string body;
  };
  const std::string entry = "<!doctype html><html><body>entry</body></html>";
  const Case cases[] = {
      {"/", 200, "text/html", entry},
      {"/index.html", 200, "text/html", entry},
      {"/effects/seat/", 200, "text/html", entry},  // a route of the UI
      {"/settings/", 200, "text/html", "<html>settings</html>"},
      {"/settings", 200, "text/html", "<html>settings</html>"},
      {"/favicon.ico", 200, "text/html", entry},  // not in the table
      {"/assets/index-abc.js?v=2#top", 200, "text/javascript", "console.log('ui');"},
      {"/assets/style.css", 200, "text/css", "body{}"},
      {"/assets/noext", 200, "image/png", "\x89PNG\r\n\x1a\nrest"},
      {"/.gitkeep", 200, "application/octet-stream", ""},
      {"/%61ssets/style.css", 200, "text/css", "body{}"},
  };
  for (const auto& c : cases) {
    const auto response = serve_asset(table_, c.target);
    EXPECT_EQ(response.status, c.status) << c.target;
    EXPECT_EQ(response.content_type, c.type) << c.target;
    EXPECT_EQ(std::string(response.body.begin(), response.body.end()), c.body) << c.target;
    // Every response, fallbacks included, asks not to be cached.
    EXPECT_EQ(response.header("cache-control"), "no-cache") << c.target;
  }
  const auto gif = serve_asset(table_, "/x.gif?t=ab");
  EXPECT_EQ(gif.status, 200);
  EXPECT_EQ(gif.content_type, "image/gif");
  EXPECT_EQ(gif.body, gif_bytes(1));
}

// An entry page named index.html is loaded by its folder path with a trailing slash; any other
// file name stays in the path.
TEST_F(AssetsTest, AWindowLoadsItsEntryPageAtTheFoldersPath) {
  for (const auto& [entry, path] :
       std::vector<std::pair<std::string, std::string>>{{"index.html", "/"},
                                                        {"/index.html", "/"},
                                                        {"\\index.html", "/"},
                                                        {"settings/index.html", "/settings/"},
                                                        {"", "/"},
                                                        {"/", "/"},
                                                        {"about.html", "/about.html"},
                                                        {"my-index.html", "/my-index.html"}}) {
    EXPECT_EQ(start_path(entry), path) << entry;
  }
  // What the window then asks for is the entry page itself.
  const auto entry = serve_asset(table_, start_path("index.html"));
  EXPECT_EQ(entry.status, 200);
  EXPECT_EQ(std::string(entry.body.begin(), entry.body.end()),
            "<!doctype html><html><body>entry</body></html>");
}

// The fallback needs /index.html in the table; without it, an unknown path gets 404 and an empty
// body.
TEST_F(AssetsTest, WithoutAnEntryPageUnknownPathsAreNotFound) {
  auto packed = pack_assets({{"/a.txt", bytes_of("a")}});
  ASSERT_TRUE(packed);
  const auto table = packed->table();
  EXPECT_EQ(serve_asset(table, "/a.txt").status, 200);
  const auto missing = serve_asset(table, "/b.txt");
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(missing.body.empty());
}

TEST_F(AssetsTest, IdenticalFilesShareOneStream) {
  // There are ten entries but nine streams, because the two salt-7 GIFs share their data. The
  // equal data() pointers show both records view the same bytes.
  EXPECT_EQ(packed_.entries.size(), 10u);
  EXPECT_EQ(packed_.distinct_streams, 9u);
  const auto seat = table_.find("/animations/generic/switch_to_seat.gif");
  const auto top = table_.find("/animations/generic/switch_to_top.gif");
  ASSERT_TRUE(seat && top);
  EXPECT_EQ(seat->data.data(), top->data.data());
  EXPECT_EQ(table_.get("/animations/generic/switch_to_top.gif"), gif_bytes(7));
  EXPECT_EQ(table_.records().size(), 10u);
  // "/.gitkeep" would sort before "/index.html", so records are not kept in path order.
  EXPECT_EQ(table_.records().front().path, "/index.html");
}

TEST_F(AssetsTest, ByteRangesOfMedia) {
  struct Case {
    const char* range;
    int status;
    std::size_t first;
    std::size_t count;
    const char* content_range;
  };
  const Case cases[] = {
      {"bytes=0-99", 206, 0, 100, "bytes 0-99/1000"},
      {"bytes=990-", 206, 990, 10, "bytes 990-999/1000"},
      {"bytes=-5", 206, 995, 5, "bytes 995-999/1000"},
      {"bytes=900-5000", 206, 900, 100, "bytes 900-999/1000"},
      {"bytes=1000-", 416, 0, 0, "bytes */1000"},
      {"bytes=0-1,5-6", 200, 0, 1000, nullptr},  // several ranges: the whole file
      {"items=0-1", 200, 0, 1000, nullptr},
  };
  for (const auto& c : cases) {
    const auto response = serve_asset(table_, "/video/bg.mp4", c.range);
    EXPECT_EQ(response.status, c.status) << c.range;
    EXPECT_EQ(response.content_type, "video/mp4") << c.range;
    // For the 416 case first and count are both 0, so the expected body is empty.
    const std::vector<std::uint8_t> expected(video_.begin() + static_cast<std::ptrdiff_t>(c.first),
                                             video_.begin() + static_cast<std::ptrdiff_t>(c.first + c.count));
    EXPECT_EQ(response.body, expected) << c.range;
    EXPECT_EQ(response.header("Content-Range"),
              c.content_range ? std::optional<std::string>(c.content_range) : std::nullopt)
        << c.range;
  }
}

TEST_F(AssetsTest, AStreamThatDoesNotDecompressIsAMissingFile) {
  auto damaged = packed_;
  for (std::size_t i = 0; i < damaged.paths.size(); ++i) {
    if (damaged.paths[i] == "/assets/index-abc.js") {
      // Halving the recorded size leaves the table only the first part of this entry's stream.
      damaged.entries[i].size /= 2;  // the stream ends too early
    }
  }
  const auto table = damaged.table();
  // get returns nothing rather than partial bytes.
  EXPECT_FALSE(table.get("/assets/index-abc.js").has_value());
  // The next fallback applies: the entry page.
  EXPECT_EQ(serve_asset(table, "/assets/index-abc.js").content_type, "text/html");
  const std::vector<std::uint8_t> garbage(64, 0xff);
  // Sixty-four 0xff bytes are rejected as a stream outright.
  EXPECT_FALSE(decode_asset_stream(garbage).has_value());
}

TEST_F(AssetsTest, GeneratedSourcesDescribeTheTable) {
  // The source lists each record starting with its path string, with /index.html followed by 0u.
  // It declares the named function that returns the AssetTable, and pulls the blob file in with
  // .incbin into .rodata.
  const auto source =
      generate_table_source(packed_, "app", "embedded_assets", "app_assets_blob", "/b/assets.bin");
  EXPECT_NE(source.find("{\"/index.html\"sv, 0u, "), std::string::npos) << source;
  EXPECT_NE(source.find("shell::AssetTable embedded_assets()"), std::string::npos);
  EXPECT_NE(source.find(".incbin \\\"/b/assets.bin\\\""), std::string::npos) << source;
  EXPECT_NE(source.find(".rodata"), std::string::npos);
  // PE/COFF's assembler has no .previous: the block leaves its section by .text, before any code.
  const auto coff = generate_table_source(packed_, "app", "f", "s", "/b/a.bin", true);
  EXPECT_NE(coff.find(".section .rdata,\\\"dr\\\""), std::string::npos) << coff;
  EXPECT_EQ(coff.find(".previous"), std::string::npos) << coff;
  EXPECT_LT(coff.find("  .text"), coff.find("#include")) << coff;
}

}  // namespace
}  // namespace shell
