#pragma once
// The programs' icon (the application and the firmware updater carry the same one), as the shell
// shows it on a window and in the tray. Drawn by art/draw-icon.mjs, which also writes the programs'
// Windows icon resources from the same drawing.
#include <cstdint>
#include <span>

#include "shell/backend.hpp"

namespace app_icon {

// The sizes carried as pixels, in pixels a side.
inline constexpr std::uint32_t kSizes[] = {16, 32, 48};

// The icon at `size` (one of kSizes; any other gives an empty icon), with the other carried sizes as
// its `sizes`.
shell::Icon icon(std::uint32_t size);

}  // namespace app_icon
