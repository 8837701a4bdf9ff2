/*
 * Serves bundled web assets out of one compressed blob. AssetTable finds a key through an
 * open-addressed hash index over its entries, each naming a slice of the blob, and get
 * decompresses that slice with decode_asset_stream. serve_asset turns a request target into a
 * normalized key and tries fallback keys down to the root page. It picks a content type from the
 * extension or from the decoded bytes, and answers a single byte range with 206 or 416. asset_key
 * is the one normalization used for lookups.
 */
#include "shell/assets.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace shell {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Takes the text after the last dot of the last segment. No dot or a leading dot gives empty:
// "/a.b/c" gives "", and "/.env" gives "".
std::string_view extension_of(std::string_view key) {
  const auto slash = key.find_last_of('/');
  const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) {
    return {};
  }
  return name.substr(dot + 1);
}

// Compares magic at offset at; input too short to hold it never matches.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic, std::size_t at = 0) {
  if (bytes.size() < at + magic.size()) {
    return false;
  }
  return std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// Signatures are tried in order and the first match wins; nullopt when none match. This runs only
// when the extension is unknown.
std::optional<std::string> sniff(std::span<const std::uint8_t> bytes) {
  using namespace std::string_view_literals;
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n"sv))
    return "image/png";
  if (starts_with(bytes, "GIF87a"sv) || starts_with(bytes, "GIF89a"sv))
    return "image/gif";
  if (starts_with(bytes, "\xff\xd8\xff"sv))
    return "image/jpeg";
  // Both "RIFF" at 0 and "WEBP" at 8 are required, so other RIFF containers fall through.
  if (starts_with(bytes, "RIFF"sv) && starts_with(bytes, "WEBP"sv, 8))
    return "image/webp";
  if (starts_with(bytes, "ftyp"sv, 4))
    return "video/mp4";
  if (starts_with(bytes, "wOFF"sv))
    return "font/woff";
  if (starts_with(bytes, "wOF2"sv))
    return "font/woff2";
  if (starts_with(bytes, "\x00\x01\x00\x00"sv) || starts_with(bytes, "OTTO"sv))
    return "font/ttf";
  if (starts_with(bytes, "%PDF-"sv))
    return "application/pdf";
  if (starts_with(bytes, "<!DOCTYPE html"sv) || starts_with(bytes, "<!doctype html"sv) ||
      starts_with(bytes, "<html"sv)) {
    return "text/html";
  }
  if (starts_with(bytes, "<svg"sv))
    return "image/svg+xml";
  return std::nullopt;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// A "%" is decoded only when two hex digits follow; otherwise it is kept as is. "a%2Fb" gives
// "a/b", whose slash asset_key then treats as a separator, and "%zz" stays "%zz".
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

struct ByteRange {
  std::size_t first = 0;
  std::size_t last = 0;  // inclusive
};

// The whole text must be decimal digits. Empty input, a sign, trailing text or overflow give
// nullopt.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) {
    return std::nullopt;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Parses "bytes=a-b" | "bytes=a-" | "bytes=-n" against `length`. Outer nullopt: ignore the header
// (not a single byte range); inner nullopt: unsatisfiable.
std::optional<std::optional<ByteRange>> parse_range(std::string_view header, std::size_t length) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) {
    return std::nullopt;
  }
  header.remove_prefix(kUnit.size());
  if (header.find(',') != std::string_view::npos) {
    return std::nullopt;
  }
  const auto dash = header.find('-');
  if (dash == std::string_view::npos) {
    return std::nullopt;
  }
  const auto first_text = header.substr(0, dash);
  const auto last_text = header.substr(dash + 1);
  // Suffix form, the last n bytes. With length 10, "bytes=-4" gives 6..9 and "-50" clamps to 0..9.
  // "-0", or any suffix on an empty asset, is unsatisfiable.
  if (first_text.empty()) {
    const auto suffix = parse_number(last_text);
    if (!suffix) {
      return std::nullopt;
    }
    if (*suffix == 0 || length == 0) {
      return std::optional<ByteRange>{};
    }
    const auto take = std::min<std::uint64_t>(*suffix, length);
    return std::optional<ByteRange>{ByteRange{length - take, length - 1}};
  }
  const auto first = parse_number(first_text);
  if (!first) {
    return std::nullopt;
  }
  // An open end means the last byte, and a given end is clamped to it. With length 10,
  // "bytes=2-99" gives 2..9, while "bytes=5-3" ignores the whole header.
  std::uint64_t last = length == 0 ? 0 : length - 1;
  if (!last_text.empty()) {
    const auto parsed = parse_number(last_text);
    if (!parsed || *parsed < *first) {
      return std::nullopt;
    }
    last = std::min<std::uint64_t>(*parsed, last);
  }
  // A start at or past the end is unsatisfiable: "bytes=10-" on 10 bytes, or "bytes=0-" on an
  // empty asset.
  if (*first >= length) {
    return std::optional<ByteRange>{};
  }
  return std::optional<ByteRange>{ByteRange{*first, last}};
}

}  // namespace

AssetTable::AssetTable(const std::uint8_t* blob, std::span<const AssetEntry> entries,
                       std::span<const std::int32_t> index, std::vector<std::string> global_script_hashes)
    : blob_(blob), entries_(entries), index_(index), global_script_hashes_(std::move(global_script_hashes)) {}

// Linear probing from asset_hash(key) & mask, with at most index_.size() probes. The mask works
// only when the index size is a power of two: size 8 and hash 13 start at slot 5, then try 6, 7,
// 0. A negative slot marks the end of the chain.
std::optional<AssetRecord> AssetTable::find(std::string_view key) const {
  if (index_.empty()) {
    return std::nullopt;
  }
  const std::size_t mask = index_.size() - 1;
  for (std::size_t slot = asset_hash(key) & mask, probes = 0; probes < index_.size();
       slot = (slot + 1) & mask, ++probes) {
    const auto entry = index_[slot];
    if (entry < 0) {
      return std::nullopt;
    }
    const auto& record = entries_[static_cast<std::size_t>(entry)];
    if (record.path == key) {
      // The record's data points into blob_ and is still compressed.
      return AssetRecord{record.path, {blob_ + record.offset, static_cast<std::size_t>(record.size)}};
    }
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const auto record = find(key);
  if (!record) {
    return std::nullopt;
  }
  // nullopt both for an unknown key and for a stream that fails to decode.
  return decode_asset_stream(record->data);
}

// Records in entry order, with data still compressed.
std::vector<AssetRecord> AssetTable::records() const {
  std::vector<AssetRecord> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) {
    out.push_back(AssetRecord{entry.path, {blob_ + entry.offset, static_cast<std::size_t>(entry.size)}});
  }
  return out;
}

// The page key is ignored: every page gets the same hashes.
std::vector<std::string> AssetTable::script_hashes(std::string_view /*page_key*/) const {
  return global_script_hashes_;
}

// Splits on "/" and "\", drops empty and "." parts, and keeps "..". "a\.\b//c" gives "/a/b/c", and
// an empty path gives "/".
std::string asset_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find_first_of("/\\", start), path.size());
    const auto part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

// "app/index.html" gives "/app/", and "index.html" gives "/". Other entries keep their key.
std::string start_path(std::string_view entry) {
  const auto key = asset_key(entry);
  constexpr std::string_view kEntryPage = "/index.html";
  if (key.ends_with(kEntryPage)) {
    return key.substr(0, key.size() - kEntryPage.size()) + "/";
  }
  return key;
}

// The extension is matched lowercase. An unknown extension falls back to sniffing the bytes, then
// to application/octet-stream.
std::string content_type_of(std::string_view key, std::span<const std::uint8_t> bytes) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kByExtension{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"svg", "image/svg+xml"},
      {"mp4", "video/mp4"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"json", "application/json"},
      {"ttf", "font/ttf"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ico", "image/x-icon"},
      {"txt", "text/plain"},
  }};
  const auto extension = lower(extension_of(key));
  for (const auto& [ext, type] : kByExtension) {
    if (ext == extension) {
      return std::string(type);
    }
  }
  return sniff(bytes).value_or("application/octet-stream");
}

// Header names match case-insensitively; the first match is returned.
std::optional<std::string> AssetResponse::header(std::string_view name) const {
  const auto wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) {
      return value;
    }
  }
  return std::nullopt;
}

AssetResponse serve_asset(const AssetTable& table, std::string_view target, std::string_view range_header) {
  // Query and fragment are cut before decoding, so an encoded "%3F" stays part of the path.
  const auto query = target.find_first_of("?#");
  auto path = percent_decode(target.substr(0, query));
  if (path.starts_with('/')) {
    path.erase(0, 1);
  }
  if (path.empty()) {
    path = "index.html";
  }

  std::string key;
  std::optional<std::vector<std::uint8_t>> bytes;
  // Tried in order: exact, with ".html", with "/index.html", then the root page. For "about" that
  // is "/about", "/about.html", "/about/index.html", "/index.html", so 404 happens only when the
  // root page is missing too. key ends as the matched key, which sets the content type.
  for (const auto& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    key = asset_key(candidate);
    bytes = table.get(key);
    if (bytes) {
      break;
    }
  }

  AssetResponse response;
  // Sent on every response, 404 included.
  response.headers.emplace_back("Cache-Control", "no-cache");
  if (!bytes) {
    response.status = 404;
    response.content_type = "text/plain";
    return response;
  }
  response.content_type = content_type_of(key, *bytes);
  response.headers.emplace_back("Accept-Ranges", "bytes");
  const auto length = bytes->size();
  if (!range_header.empty()) {
    // A header parse_range ignores, such as several ranges, leaves the full body to be served
    // below.
    if (const auto range = parse_range(range_header, length)) {
      if (!*range) {
        response.status = 416;
        // A 416 reply carries the total length and no body.
        response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(length));
        return response;
      }
      const auto [first, last] = **range;
      response.status = 206;
      response.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                         std::to_string(last) + "/" + std::to_string(length));
      // last is inclusive, hence the + 1.
      response.body.assign(bytes->begin() + static_cast<std::ptrdiff_t>(first),
                           bytes->begin() + static_cast<std::ptrdiff_t>(last) + 1);
      return response;
    }
  }
  response.body = std::move(*bytes);
  return response;
}

}  // namespace shell
