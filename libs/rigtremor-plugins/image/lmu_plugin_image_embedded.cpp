// The Le Mans Ultimate plug-in DLL, cross-built with MinGW-w64 and carried in the program as data
// (its bytes are placed by lmu_plugin_image_data.cpp).
#include "rigtremor_plugins/actions.hpp"

extern "C" const unsigned char rt_lmu_plugin_image_begin[];
extern "C" const unsigned char rt_lmu_plugin_image_end[];

namespace rigtremor_plugins {

std::shared_ptr<const std::vector<std::uint8_t>> lmu_plugin_image() {
  static const auto image =
      std::make_shared<const std::vector<std::uint8_t>>(rt_lmu_plugin_image_begin, rt_lmu_plugin_image_end);
  return image;
}

}  // namespace rigtremor_plugins
