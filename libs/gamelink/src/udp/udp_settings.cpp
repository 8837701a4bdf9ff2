/*
 * Small separate helpers for the UDP settings: they choose a documents folder, read and write a
 * game's settings file with errors turned into message text, parse a bounded decimal, and limit a
 * receive wait to the time left in a WaitBudget.
 */
#include "gamelink/udp_settings.hpp"

#include <algorithm>

#include "platform/known_folders.hpp"
#include "support/atomic_file.hpp"
#include "support/file_read.hpp"

namespace gamelink {

std::optional<std::filesystem::path> documents_folder(const std::optional<std::filesystem::path>& documents) {
  // A folder passed in by the caller wins; the known Documents folder is only looked up when none
  // is given.
  if (documents) {
    return documents;
  }
  auto folder = platform::known_folder(platform::KnownFolder::Documents);
  if (!folder) {
    return std::nullopt;
  }
  return *folder;
}

support::Result<std::string, std::string> read_game_settings(const std::filesystem::path& path) {
  auto text = support::read_regular_file(path);
  if (!text) {
    return support::fail(text.error().message);
  }
  return std::move(*text);
}

support::Result<void, std::string> write_game_settings(const std::filesystem::path& path,
                                                       std::string_view text) {
  auto written = support::write_file_atomically(path, text);
  if (!written) {
    return support::fail(written.error().message);
  }
  return {};
}

std::optional<std::uint64_t> parse_plus_decimal(std::string_view text, std::uint64_t max) {
  // A leading "+" is optional, but a lone "+" leaves the text empty and fails like empty input.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // The value is checked after each digit, so with max 255 the text "+256" fails on its last
    // digit.
    if (value > max) {
      return std::nullopt;
    }
  }
  return value;
}

std::chrono::milliseconds receive_wait(const WaitBudget& budget, std::chrono::milliseconds timeout) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(budget.deadline() - budget.clock().steady_now());
  // The remaining time is rounded up, then clamped to the range 0 to timeout. With 2.3 ms left and
  // a 5 ms timeout the result is 3 ms; with the deadline past it is 0.
  return std::clamp(left, std::chrono::milliseconds{0}, timeout);
}

}  // namespace gamelink
