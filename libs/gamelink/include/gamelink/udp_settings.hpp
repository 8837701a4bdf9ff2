#pragma once
// What the UDP game readers share: where the games' settings files live, which endpoint file they
// consult, how a game's settings file is written back, and how a socket wait fits a WaitBudget.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "gamelink/ac_wait.hpp"
#include "gamelink/ports.hpp"
#include "support/result.hpp"

namespace gamelink {

struct UdpReaderOptions {
  // The folder the games' "My Games/..." settings files are under; nothing: the Documents known folder.
  std::optional<std::filesystem::path> documents;
  // The endpoint file's entries; nullptr: the process-wide ones (udp_endpoint_for).
  PortsConfig* ports = nullptr;

  [[nodiscard]] PortsConfig& ports_config() const {
    return ports != nullptr ? *ports : process_ports_config();
  }
};

// `documents` or the Documents known folder; nothing when the system has none.
[[nodiscard]] std::optional<std::filesystem::path> documents_folder(
    const std::optional<std::filesystem::path>& documents);

// The whole of a game's settings file; the file is closed again before this returns (on Windows an
// open handle would make the atomic rewrite fail). Only a regular file of at most
// support::kMaxTextFileBytes is read. Errors: "read file (PATH): <cause>" (support::read_regular_file).
[[nodiscard]] support::Result<std::string, std::string> read_game_settings(const std::filesystem::path& path);

// Writes a game's settings text over `path` atomically (a temporary file renamed over it); the text
// keeps the line endings it was given. The error is the system's text.
support::Result<void, std::string> write_game_settings(const std::filesystem::path& path,
                                                       std::string_view text);

// Decimal digits, optionally led by one "+", with a value up to `max`; nothing otherwise (an empty
// text, a "-" sign or a lone "+" included).
[[nodiscard]] std::optional<std::uint64_t> parse_plus_decimal(std::string_view text, std::uint64_t max);

// The wait of one receive: `timeout`, cut to what is left of the budget (never negative).
[[nodiscard]] std::chrono::milliseconds receive_wait(const WaitBudget& budget,
                                                     std::chrono::milliseconds timeout);

}  // namespace gamelink
