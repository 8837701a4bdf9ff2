#include "http_address.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace server_models {
namespace detail {
namespace {

bool same_letters(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

support::Result<void, std::string> check_address_text(std::string_view url) {
  if (std::any_of(url.begin(), url.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
      })) {
    return support::fail(std::string("blanks and control characters are not allowed"));
  }
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || !(same_letters(url.substr(0, scheme_end), "http") ||
                                                same_letters(url.substr(0, scheme_end), "https"))) {
    return support::fail(std::string("not an http or https address"));
  }
  const auto rest = url.substr(scheme_end + 3);
  // The authority ends at the path, query or fragment; a backslash does not end it, as some parsers
  // read one as part of a user name and others as the start of the path.
  const auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) {
    return support::fail(std::string("user information is not allowed"));
  }
  if (authority.empty() || authority.front() == ':') {
    return support::fail(std::string("no host"));
  }
  return {};
}

support::Result<HttpAddress, std::string> address_from_parts(std::string_view scheme, std::string host,
                                                             std::uint16_t port, bool has_user_information) {
  if (has_user_information) {
    return support::fail(std::string("user information is not allowed"));
  }
  if (host.empty()) {
    return support::fail(std::string("no host"));
  }
  HttpAddress address;
  if (same_letters(scheme, "https")) {
    address.https = true;
  } else if (!same_letters(scheme, "http")) {
    return support::fail(std::string("not an http or https address"));
  }
  address.host = std::move(host);
  address.port = port;
  return address;
}

support::Result<void, std::string> check_address_rule(const HttpAddress& address) {
  if (address.https || is_loopback_host(address.host)) {
    return {};
  }
  return support::fail(std::string("plain http is allowed only to a loopback host"));
}

}  // namespace detail

support::Result<HttpAddress, std::string> check_http_address(std::string_view url) {
  auto address = parse_http_address(url);
  if (!address) {
    return address;
  }
  if (auto allowed = detail::check_address_rule(*address); !allowed) {
    return support::fail(std::move(allowed.error()));
  }
  return address;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") {
    return true;
  }
  // 127.0.0.0/8 in dotted decimal.
  if (!host.starts_with("127.")) {
    return false;
  }
  int parts = 0;
  std::size_t at = 0;
  while (at <= host.size()) {
    const auto dot = host.find('.', at);
    const auto part = host.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    unsigned value = 0;
    const auto [ptr, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || error != std::errc{} || ptr != part.data() + part.size() || value > 255) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) {
      break;
    }
    at = dot + 1;
  }
  return parts == 4;
}

std::string reply_too_large_text(std::uint64_t max_body) {
  return "reply body larger than " + std::to_string(max_body) + " bytes";
}

}  // namespace server_models
