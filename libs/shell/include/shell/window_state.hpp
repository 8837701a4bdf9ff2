#pragma once
// Window-state persistence: the remembered aspects of every window in one JSON file, keyed by window
// label, saved when the application exits and restored on request (the application restores the
// window `main` explicitly before showing it). A missing or unreadable file restores nothing.
#include <filesystem>
#include <map>
#include <string>

#include "shell/backend.hpp"
#include "support/result.hpp"

namespace shell {

class WindowStateFile {
 public:
  WindowStateFile(std::filesystem::path path, StateFlags flags) : path_(std::move(path)), flags_(flags) {}

  // The saved states by label; empty when the file is missing or does not parse.
  [[nodiscard]] std::map<std::string, WindowState> load() const;
  // Writes the states (atomically); aspects outside `flags` are not written.
  support::Result<void, ShellError> save(const std::map<std::string, WindowState>& states) const;

  // Saves the current state of every window (merged into the file's other labels).
  support::Result<void, ShellError> save_windows(Backend& backend) const;
  // Applies the saved aspects in `flags` to `window`; nothing when the file has no entry for it.
  support::Result<void, ShellError> restore(Window& window, StateFlags flags) const;

  [[nodiscard]] StateFlags flags() const { return flags_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  StateFlags flags_;
};

}  // namespace shell
