/*
 * Starts the updater's log, taking the level from its environment variable, in the platform's log
 * folder under the updater's file stem.
 */
#include "updater/logging.hpp"

#include <cstdlib>

#include "shell/logging.hpp"

namespace updater {

support::Result<std::optional<std::string>, std::string> start_updater_logging(support::Clock& clock) {
  return shell::start_logging(shell::log_specification(std::getenv(kLogLevelEnv)), log_folder(), kLogStem,
                              clock);
}

}  // namespace updater
