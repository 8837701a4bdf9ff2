// A build without the cross-built plug-in DLL (no MinGW-w64, or a sanitizer build): nothing to install.
#include "rigtremor_plugins/actions.hpp"

namespace rigtremor_plugins {

std::shared_ptr<const std::vector<std::uint8_t>> lmu_plugin_image() {
  return nullptr;
}

}  // namespace rigtremor_plugins
