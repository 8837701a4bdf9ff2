/*
 * Returns the icon's embedded pixel arrays for 16, 32 and 48 pixels. icon() gives the requested
 * size with the other two attached as its sizes. A size outside those three gives an empty icon
 * with width 0.
 */
#include "app_icon/app_icon.hpp"

#include <cstdint>

namespace app_icon {
namespace {

#include "icon_images.inc"

shell::Icon image(std::uint32_t size) {
  std::span<const std::uint8_t> pixels;
  switch (size) {
    case 16:
      pixels = kIcon16;
      break;
    case 32:
      pixels = kIcon32;
      break;
    case 48:
      pixels = kIcon48;
      break;
    default:
      return {};
  }
  return shell::Icon{size, size, {pixels.begin(), pixels.end()}, {}};
}

}  // namespace

shell::Icon icon(std::uint32_t size) {
  auto primary = image(size);
  if (primary.width == 0) {
    return primary;
  }
  for (const auto other : kSizes) {
    if (other != size) {
      primary.sizes.push_back(image(other));
    }
  }
  return primary;
}

}  // namespace app_icon
