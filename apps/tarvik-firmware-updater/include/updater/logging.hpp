#pragma once
// The updater's log. A failed update shows the user at most a short text (its Error events carry
// the empty text or the error's display text), so every failure's cause goes here: the file
// "tarvik-firmware-updater_rCURRENT.log" beside the application's logs (shell::kLogFolderName in the
// user's state folder on Linux, in the user's temporary folder on Windows), rotated as the
// application's are, each line also on standard error. The level specification is the
// application's variable, which the updater inherits from the application that starts it.
#include <filesystem>
#include <optional>
#include <string>

#include "support/clock.hpp"
#include "support/result.hpp"

namespace updater {

inline constexpr const char* kLogLevelEnv = "RIGTREMOR_LOG";
inline constexpr const char* kLogStem = "tarvik-firmware-updater";

// The folder of the log files.
support::Result<std::filesystem::path, std::string> log_folder();

// Starts the log (shell::start_logging): fails only on a level specification that does not parse; a
// log file that cannot be opened leaves the lines on standard error alone, and the result says why.
support::Result<std::optional<std::string>, std::string> start_updater_logging(
    support::Clock& clock = support::system_clock());

}  // namespace updater
