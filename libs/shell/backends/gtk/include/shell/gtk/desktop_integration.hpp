#pragma once
// Desktop pieces of the GTK backend that need no display: shortcut texts, the start-at-login entry.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace shell::gtk {

// A shortcut as pages write it ("CommandOrControl+Shift+E") as a GTK accelerator
// ("<Control><Shift>E"); an error names the part that is not understood.
support::Result<std::string, std::string> to_gtk_accelerator(std::string_view shortcut);

// Start at login: an XDG autostart entry "<config>/autostart/<identifier>.desktop" that starts
// `program` with `arguments` (the application passes none: whether it was started at login is
// read from the entry itself).
class AutostartEntry {
 public:
  AutostartEntry(std::filesystem::path autostart_folder, std::string identifier, std::string name,
                 std::filesystem::path program, std::vector<std::string> arguments);

  // "$XDG_CONFIG_HOME/autostart" (absolute values only) or "~/.config/autostart".
  static support::Result<std::filesystem::path, std::string> default_folder();

  [[nodiscard]] bool enabled() const;  // the entry exists and is not hidden or disabled
  support::Result<void, std::string> enable() const;
  support::Result<void, std::string> disable() const;  // no entry is fine
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // The entry's text (exposed for tests).
  [[nodiscard]] std::string contents() const;

 private:
  std::filesystem::path path_;
  std::string name_;
  std::filesystem::path program_;
  std::vector<std::string> arguments_;
};

}  // namespace shell::gtk
