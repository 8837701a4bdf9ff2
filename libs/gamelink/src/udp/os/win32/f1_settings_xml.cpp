// The F1 settings file's edit in the Windows build: pugixml has no MinGW build and the file must be
// rewritten without changing anything but the "udp" element, so the edit is refused as unreadable
// (the F1 games' connection then fails with the settings error instead of touching the file).
#include <string_view>

#include "gamelink/f1.hpp"

namespace gamelink {

support::Result<F1SettingsEdit, F1ValidationError> edit_f1_settings(std::string_view /*text*/) {
  return support::fail(F1ValidationError{F1ValidationErrorKind::ParseError, {}});
}

}  // namespace gamelink
