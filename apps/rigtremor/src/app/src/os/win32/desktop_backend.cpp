// The window on Windows hosts the platform's web-view control, whose SDK this build has no access to:
// only --headless runs.
#include "app/run.hpp"

namespace app {

support::Result<std::unique_ptr<shell::Backend>, std::string> make_desktop_backend(
    const RunOptions& /*options*/) {
  return std::unique_ptr<shell::Backend>();
}

}  // namespace app
