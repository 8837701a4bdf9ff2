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
  if (auto checked = check_http_address(url); !checked) {
    return support::fail("backend address (" + std::string(url) + "): " + checked.error());
  }
  return {};
}

}  // namespace server_models
