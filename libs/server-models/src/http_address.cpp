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

support::Result<AddressParts, std::string> read_address(std::string_view url) {
  const auto fail = [](const char* cause) { return support::fail(std::string(cause)); };
  if (std::any_of(url.begin(), url.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
      })) {
    return fail("blanks and control characters are not allowed");
  }
  const auto scheme_end = url.find("://");
  const auto scheme = url.substr(0, scheme_end);
  if (scheme_end == std::string_view::npos ||
      !(same_letters(scheme, "http") || same_letters(scheme, "https"))) {
    return fail("not an http or https address");
  }
  const auto rest = url.substr(scheme_end + 3);
  // The authority ends at the path, query or fragment; a backslash does not end it, as some parsers
  // read one as part of a user name and others as the start of the path.
  const auto authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  const auto authority = rest.substr(0, authority_end);
  if (authority.find('@') != std::string_view::npos) {
    return fail("user information is not allowed");
  }
  std::string_view host;
  std::string_view port_text;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) {
      return fail("bad host");
    }
    host = authority.substr(0, close + 1);
    const auto literal = host.substr(1, host.size() - 2);
    if (literal.empty() || literal.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
      return fail("bad host");
    }
    const auto after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) {
      return fail("bad host");
    }
    port_text = after.empty() ? after : after.substr(1);
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    port_text = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
    if (host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") !=
        std::string_view::npos) {
      return fail("bad host");
    }
  }
  if (host.empty()) {
    return fail("no host");
  }
  const bool https = same_letters(scheme, "https");
  unsigned port = https ? 443 : 80;
  if (!port_text.empty()) {
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (error != std::errc{} || end != port_text.data() + port_text.size() || port_text.size() > 5 ||
        port > 65535) {
      return fail("bad port");
    }
  }
  AddressParts parts;
  parts.address = HttpAddress{https, std::string(host), static_cast<std::uint16_t>(port)};
  auto target = rest.substr(authority_end);
  target = target.substr(0, target.find('#'));
  parts.target = target.starts_with('/') ? std::string(target) : "/" + std::string(target);
  return parts;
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
