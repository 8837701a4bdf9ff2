// The Le Mans Ultimate plug-in DLL, cross-built with MinGW-w64 and carried in the program as data.
// RT_LMU_PLUGIN_DLL is the DLL's path at build time; the assembler copies its bytes in.
#include "rigtremor_plugins/actions.hpp"

__asm__(
    ".pushsection .rodata\n"
    ".balign 16\n"
    "rt_lmu_plugin_image_begin:\n"
    ".incbin \"" RT_LMU_PLUGIN_DLL
    "\"\n"
    "rt_lmu_plugin_image_end:\n"
    ".popsection\n");

extern "C" const unsigned char rt_lmu_plugin_image_begin[];
extern "C" const unsigned char rt_lmu_plugin_image_end[];

namespace rigtremor_plugins {

std::shared_ptr<const std::vector<std::uint8_t>> lmu_plugin_image() {
  static const auto image =
      std::make_shared<const std::vector<std::uint8_t>>(rt_lmu_plugin_image_begin, rt_lmu_plugin_image_end);
  return image;
}

}  // namespace rigtremor_plugins
