#include "shell/context.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace shell {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_word_byte(unsigned char c) {
  // ASCII letters, digits and "_", and any byte of a multi-byte UTF-8 character (letters of other
  // scripts are word characters too).
  return std::isalnum(c) != 0 || c == '_' || c >= 0x80;
}

}  // namespace

// Exactly three decimal parts, no leading zeros and nothing after. "1.2.3" and "0.10.0" pass;
// "01.2.3", "1.2" and "1.2.3-rc" fail.
support::Result<Version, std::string> Version::parse(std::string_view text) {
  Version version;
  std::array<std::uint32_t*, 3> parts{&version.major, &version.minor, &version.patch};
  const char* cursor = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (cursor == end || !std::isdigit(static_cast<unsigned char>(*cursor)) ||
        (*cursor == '0' && cursor + 1 != end && std::isdigit(static_cast<unsigned char>(cursor[1])))) {
      return support::fail("parse version (" + std::string(text) + "): expected major.minor.patch");
    }
    const auto [next, error] = std::from_chars(cursor, end, *parts[i]);
    if (error != std::errc{}) {
      return support::fail("parse version (" + std::string(text) + "): number out of range");
    }
    cursor = next;
    if (i + 1 < parts.size()) {
      if (cursor == end || *cursor != '.') {
        return support::fail("parse version (" + std::string(text) + "): expected major.minor.patch");
      }
      ++cursor;
    }
  }
  if (cursor != end) {
    return support::fail("parse version (" + std::string(text) + "): unexpected text after the patch number");
  }
  return version;
}

std::string Version::to_string() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) {
    return {};
  }
  const auto host_start = scheme_end + 3;
  const auto host_end = std::min(url.find_first_of("/?#", host_start), url.size());
  if (host_end == host_start) {
    return {};
  }
  return ascii_lower(url.substr(0, host_end));
}

// Each configured entry is reduced to its origin too, so entries may be full URLs. A URL with no
// origin never matches.
bool ShellContext::is_app_origin(std::string_view url) const {
  const auto origin = origin_of(url);
  if (origin.empty()) {
    return false;
  }
  return std::ranges::any_of(app_origins, [&](const std::string& own) { return origin_of(own) == origin; });
}

bool opener_allows(std::string_view url) {
  for (const std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (url.starts_with(prefix)) {
      const auto rest = url.substr(prefix.size());
      return rest.size() >= 2 && is_word_byte(static_cast<unsigned char>(rest.front()));
    }
  }
  return false;
}

}  // namespace shell
