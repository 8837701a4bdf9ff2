// The desktop window on Linux: loads the window module from the program's folder (the build folder
// and an installed program folder alike) and asks it for the backend.
#include <dlfcn.h>

#include "app/run.hpp"
#include "app/window_module.hpp"
#include "platform/process.hpp"

namespace app {

support::Result<std::unique_ptr<shell::Backend>, std::string> make_desktop_backend(
    const RunOptions& options) {
  const auto program = platform::current_executable();
  if (!program) {
    return support::fail("load the window module: " + program.error().message);
  }
  const auto path = program->parent_path() / kWindowModuleFile;
  // Global and bound at once, as if the program had been linked with it: a missing name fails here,
  // and GTK's own modules see its libraries. Never closed (GTK and WebKitGTK cannot be unloaded).
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (module == nullptr) {
    const char* cause = ::dlerror();
    return support::fail("load the window module (" + path.string() +
                         "): " + (cause ? cause : "unknown error"));
  }
  auto* entry = reinterpret_cast<WindowModuleEntry>(::dlsym(module, kWindowModuleEntry));
  if (entry == nullptr) {
    return support::fail("load the window module (" + path.string() + "): no entry " + kWindowModuleEntry);
  }
  const WindowModuleOptions module_options{
      .selftest = options.selftest, .automation = options.automation, .arguments = options.arguments};
  return std::unique_ptr<shell::Backend>(entry(module_options));
}

}  // namespace app
