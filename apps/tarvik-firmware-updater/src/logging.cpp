#include "updater/logging.hpp"

#include <cstdlib>

#include "shell/logging.hpp"

namespace updater {

support::Result<void, std::string> start_updater_logging(support::Clock& clock) {
  auto folder = log_folder();
  if (!folder) {
    return support::fail(std::move(folder.error()));
  }
  return shell::start_logging(shell::log_specification(std::getenv(kLogLevelEnv)), *folder, kLogStem, clock);
}

}  // namespace updater
