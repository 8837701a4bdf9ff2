// The window on Windows hosts the platform's web-view control, whose SDK this build has no access to:
// only --headless runs.
#include "updater/desktop.hpp"

namespace updater {

support::Result<std::unique_ptr<shell::Backend>, std::string> make_desktop_backend(
    const CommandLine& /*line*/, std::vector<std::string> /*arguments*/) {
  return support::fail(std::string("no desktop window can be opened (this build has no window)"));
}

// Never asked: without a window nobody can close one.
bool confirm_close_while_updating() {
  return false;
}

}  // namespace updater
