/*
 * Turns user-written shortcut strings into GTK accelerator strings, and writes, reads and removes
 * the desktop entry that starts the program at login. to_gtk_accelerator splits the shortcut on
 * '+', maps each part through fixed tables of modifier and key names, and fails with a message
 * naming the shortcut. AutostartEntry fixes its file path and Exec line when it is built; contents
 * renders the file, enable writes it atomically, disable deletes it, and enabled reads it back.
 * The file-local helpers quote Exec arguments and keep the name and command on one line each.
 */
#include "shell/gtk/desktop_integration.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "support/atomic_file.hpp"
#include "support/file_read.hpp"

namespace shell::gtk {
namespace {

// Lower-cases byte by byte through unsigned char, so bytes above 127 pass to tolower without a
// negative value; used to match shortcut parts against the tables case-insensitively.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Desktop entry Exec quoting: every argument in double quotes, with ", `, $ and \ escaped; the
// whole value then escapes \ once more as a string value.
std::string exec_argument(std::string_view argument) {
  // First pass: quote the argument and escape the four characters that are special inside a quoted
  // Exec argument. For a"b\c this gives "a\"b\\c".
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  quoted += '"';
  // Second pass: every backslash, including those added above, is doubled for the string-value
  // level, so "a\"b\\c" becomes "a\\"b\\\\c".
  std::string escaped;
  for (const char c : quoted) {
    if (c == '\\') {
      escaped += '\\';
    }
    escaped += c;
  }
  return escaped;
}

// Newlines would end the Name or Exec key and start a new key in the file, so each CR or LF
// becomes a space.
std::string single_line(std::string_view text) {
  std::string out;
  for (const char c : text) {
    out += (c == '\n' || c == '\r') ? ' ' : c;
  }
  return out;
}

}  // namespace

support::Result<std::string, std::string> to_gtk_accelerator(std::string_view shortcut) {
  // Names are matched after lower-casing. The "command or control" spellings map to <Control>;
  // command, cmd, super and meta map to <Super>.
  static const std::array<std::pair<std::string_view, std::string_view>, 14> kModifiers{{
      {"commandorcontrol", "<Control>"},
      {"cmdorctrl", "<Control>"},
      {"commandorctrl", "<Control>"},
      {"cmdorcontrol", "<Control>"},
      {"control", "<Control>"},
      {"ctrl", "<Control>"},
      {"command", "<Super>"},
      {"cmd", "<Super>"},
      {"super", "<Super>"},
      {"meta", "<Super>"},
      {"shift", "<Shift>"},
      {"alt", "<Alt>"},
      {"option", "<Alt>"},
      {"altgr", "<Mod5>"},
  }};
  // Single letters and digits are handled before this table and F1 to F24 after it, so only the
  // named keys appear here.
  static const std::array<std::pair<std::string_view, std::string_view>, 22> kKeys{{
      {"space", "space"},
      {"enter", "Return"},
      {"return", "Return"},
      {"tab", "Tab"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
      {"plus", "plus"},
      {"minus", "minus"},
      {"comma", "comma"},
      {"period", "period"},
      {"printscreen", "Print"},
  }};
  std::string modifiers;
  std::string key;
  std::size_t start = 0;
  // Uses <= so the part after the last '+' is also read: for "a+" the final pass sees an empty
  // part and fails, and an empty shortcut fails the same way on its first pass.
  while (start <= shortcut.size()) {
    // find returns npos when no '+' is left; min clamps it to the end so the last part reaches the
    // end of the string.
    const auto end = std::min(shortcut.find('+', start), shortcut.size());
    const auto part = shortcut.substr(start, end - start);
    start = end + 1;
    if (part.empty()) {
      return support::fail("shortcut (" + std::string(shortcut) + "): an empty part");
    }
    const auto name = lower(part);
    const auto modifier =
        std::ranges::find(kModifiers, name, &std::pair<std::string_view, std::string_view>::first);
    if (modifier != kModifiers.end()) {
      // Modifiers must all come before the key: "a+ctrl" is rejected rather than reordered.
      if (!key.empty()) {
        return support::fail("shortcut (" + std::string(shortcut) + "): a modifier after the key");
      }
      // A repeated modifier is written once: "ctrl+control+s" yields "<Control>S".
      if (modifiers.find(modifier->second) == std::string::npos) {
        modifiers += modifier->second;
      }
      continue;
    }
    if (!key.empty()) {
      return support::fail("shortcut (" + std::string(shortcut) + "): more than one key");
    }
    // A single letter or digit is upper-cased, so "ctrl+s" gives "<Control>S".
    if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0])) != 0) {
      key = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(part[0]))));
    } else if (const auto named =
                   std::ranges::find(kKeys, name, &std::pair<std::string_view, std::string_view>::first);
               named != kKeys.end()) {
      key = named->second;
    } else if (name.size() >= 2 && name[0] == 'f' &&
               std::ranges::all_of(name.substr(1), [](unsigned char c) { return std::isdigit(c) != 0; }) &&
               std::atoi(name.c_str() + 1) >= 1 && std::atoi(name.c_str() + 1) <= 24) {
      key = "F" + name.substr(1);
    } else {
      return support::fail("shortcut (" + std::string(shortcut) + "): unknown key " + std::string(part));
    }
  }
  // A shortcut of modifiers alone, such as "ctrl+shift", has no key and fails here.
  if (key.empty()) {
    return support::fail("shortcut (" + std::string(shortcut) + "): no key");
  }
  // Modifiers come first in the order they appeared, then the key: "Shift+CmdOrCtrl+F5" gives
  // "<Shift><Control>F5".
  return modifiers + key;
}

// The file name is the identifier plus ".desktop" inside the given folder; the folder is not
// created until enable.
AutostartEntry::AutostartEntry(std::filesystem::path autostart_folder, std::string identifier,
                               std::string name, std::filesystem::path program,
                               std::vector<std::string> arguments)
    : path_(std::move(autostart_folder) / (identifier + ".desktop")),
      name_(std::move(name)),
      program_(std::move(program)),
      arguments_(std::move(arguments)) {}

support::Result<std::filesystem::path, std::string> AutostartEntry::default_folder() {
  // XDG_CONFIG_HOME counts only when set to an absolute path; a relative or empty value falls back
  // to HOME.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return std::filesystem::path(config) / "autostart";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".config" / "autostart";
  }
  // With neither variable usable there is no folder to name, so the caller gets an error rather
  // than a relative path.
  return support::fail(std::string("start at login: no configuration folder (HOME is not set)"));
}

std::string AutostartEntry::contents() const {
  // The program path is the first Exec word and each argument follows, space-separated and quoted
  // on its own.
  std::string exec = exec_argument(program_.string());
  for (const auto& argument : arguments_) {
    exec += " " + exec_argument(argument);
  }
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + single_line(name_) +
         "\nExec=" + single_line(exec) + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

bool AutostartEntry::enabled() const {
  // A FIFO or device in the entry's place is no entry (and must not block the setup hook).
  const auto text = support::read_regular_file(path_);
  // A missing or unreadable file, or one that is not a regular file, means the entry is off.
  if (!text) {
    return false;
  }
  std::istringstream file(*text);
  std::string line;
  while (std::getline(file, line)) {
    // Lines are compared whole, with no trimming: "Hidden = true" does not count as hidden. Any
    // file without either line counts as enabled.
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") {
      return false;
    }
  }
  return true;
}

support::Result<void, std::string> AutostartEntry::enable() const {
  std::error_code error;
  // The autostart folder may not exist yet; create_directories succeeds when it already does.
  std::filesystem::create_directories(path_.parent_path(), error);
  if (error) {
    return support::fail("start at login (" + path_.parent_path().string() + "): " + error.message());
  }
  // Writing atomically means a reader of the path sees either the old entry or the whole new one.
  if (auto written = support::write_file_atomically(path_, contents()); !written) {
    return support::fail("start at login: " + written.error().message);
  }
  return {};
}

support::Result<void, std::string> AutostartEntry::disable() const {
  std::error_code error;
  // std::filesystem::remove reports no error for a missing file, so disabling an entry that is
  // absent succeeds.
  std::filesystem::remove(path_, error);
  if (error) {
    return support::fail("start at login (" + path_.string() + "): " + error.message());
  }
  return {};
}

}  // namespace shell::gtk
