#pragma once
// The one-time repair of the user's iRacing profiles: every iRacing profile file whose wheel-slip
// effect carries customizations gets the start slip 0 and the maximum slip 20 on all four wheels,
// the values of the built-in iRacing sets.
#include <vector>

#include "effects/settings.hpp"
#include "folders/folders.hpp"

namespace profiles {

// Every entry named exactly "wheelSlip" gets the eight keys "<wheel>__start_slip" = "0.00" and
// "<wheel>__max_slip" = "20.00" (text, the form the wheel-slip effect stores and reads); its other
// customization keys stay. Other entries are unchanged. Prints each entry's effect name.
void fix_wheel_slip_customizations(std::vector<effects::UiEffect>& effects);

// Repairs the profiles in the config folder, file by file, each read, repaired and replaced under the
// config folder lock (so a save from the UI is never lost in between). Files that are not regular
// "*.json" files, do not parse as ProfileV2, are for another game or have no wheel-slip
// customizations are left alone. True when every file was processed; false when the folder could not
// be found or listed, or any file could not be read or written (the other files are still repaired).
// Blocking; run it off the UI thread.
bool fix_iracing_profiles(const folders::AppFolders& app);

}  // namespace profiles
