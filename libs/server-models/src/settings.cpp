#include "server_models/settings.hpp"

#include <charconv>
#include <cstdlib>
#include <optional>

#include "support/log.hpp"

namespace server_models {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

void read_timeout(const char* name, std::chrono::milliseconds& target) {
  const auto text = variable(name);
  if (!text) {
    return;
  }
  long long value = 0;
  const auto* end = text->data() + text->size();
  const auto [ptr, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc{} || ptr != end || value <= 0) {
    support::logger("server_models::settings")
        ->warn("setting {} ({}): expected a positive number of milliseconds; keeping {} ms", name, *text,
               target.count());
    return;
  }
  target = std::chrono::milliseconds{value};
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

}  // namespace

BackendSettings BackendSettings::from_environment() {
  BackendSettings settings;
  if (auto url = variable(kBackendUrlVariable)) {
    while (!url->empty() && url->back() == '/') {
      url->pop_back();
    }
    if (auto checked = check_base_url(*url); checked) {
      settings.base_url = std::move(*url);
    } else {
      support::logger("server_models::settings")
          ->warn("setting {}: {}; keeping {}", kBackendUrlVariable, checked.error(), settings.base_url);
    }
  }
  read_timeout(kConnectTimeoutVariable, settings.connect_timeout);
  read_timeout(kTotalTimeoutVariable, settings.total_timeout);
  return settings;
}

support::Result<void, std::string> check_base_url(std::string_view url) {
  const auto fail = [url](std::string_view cause) {
    return support::fail("backend address (" + std::string(url) + "): " + std::string(cause));
  };
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) {
    return fail("not an http or https address");
  }
  const auto scheme = url.substr(0, scheme_end);
  auto rest = url.substr(scheme_end + 3);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) {
    return fail("user information is not allowed");
  }
  std::string_view host = authority;
  if (host.starts_with('[')) {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) {
    return fail("no host");
  }
  if (scheme == "https") {
    return {};
  }
  if (scheme == "http") {
    if (is_loopback_host(host)) {
      return {};
    }
    return fail("plain http is allowed only to a loopback host");
  }
  return fail("not an http or https address");
}

}  // namespace server_models
