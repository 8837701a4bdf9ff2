#include "app/run.hpp"

namespace app {

// The desktop window comes with its own backend library; this build has none.
std::unique_ptr<shell::Backend> make_desktop_backend() {
  return nullptr;
}

}  // namespace app
