// The window on Windows hosts the platform's web-view control, whose SDK this build has no access to:
// only --headless runs.
#include "app/run.hpp"

namespace app {

std::unique_ptr<shell::Backend> make_desktop_backend(const RunOptions& /*options*/) {
  return nullptr;
}

}  // namespace app
