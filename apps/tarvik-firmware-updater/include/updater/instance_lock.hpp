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

// Where the lock lives: the user's private runtime folder (platform::private_runtime_folder: never a
// folder other users can write to); on Windows the user's own temporary folder. Fails with
// "lock file: <cause>" when there is no private folder.
support::Result<std::filesystem::path, std::string> default_lock_path();

}  // namespace updater
