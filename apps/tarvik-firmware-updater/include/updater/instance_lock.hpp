#pragma once
// One updater per user: a lock file held for the life of the process, so two updaters never flash
// the board at once. The lock goes with the process, however it ends.
#include <filesystem>
#include <memory>
#include <string>

#include "support/result.hpp"

namespace updater {

class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};

// Takes the lock file at `path`. Fails with "another firmware updater is running (<path>)" when
// another process holds it, or "lock file (<path>): <cause>".
support::Result<std::unique_ptr<InstanceLock>, std::string> take_instance_lock(
    const std::filesystem::path& path);

// Where the lock lives: $XDG_RUNTIME_DIR, else the temporary folder (on Windows the user's own).
std::filesystem::path default_lock_path();

}  // namespace updater
