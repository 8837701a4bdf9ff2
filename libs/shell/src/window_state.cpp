/*
 * Saves per-window geometry and flags to a JSON file keyed by window label, and restores them.
 * load reads the file leniently; save writes only the fields that flags_ selects, through an
 * atomic write. save_windows merges the live windows into what is already stored, and restore
 * applies one stored entry using the flags that both the caller and flags_ allow.
 */
#include "shell/window_state.hpp"

#include "support/json_reader.hpp"

#include <nlohmann/json.hpp>

#include "support/atomic_file.hpp"
#include "support/file_read.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace shell {
namespace {

// Assigns out only when the key exists with a fitting JSON type, so a missing or mistyped member
// keeps the default. For an unsigned field a JSON -5 is skipped; signed fields take any JSON
// integer.
template <class T>
void read_member(const nlohmann::json& object, const char* key, T& out) {
  const auto found = object.find(key);
  if (found == object.end()) {
    return;
  }
  if constexpr (std::is_same_v<T, bool>) {
    if (found->is_boolean())
      out = found->template get<bool>();
  } else if constexpr (std::is_unsigned_v<T>) {
    if (found->is_number_unsigned())
      out = found->template get<T>();
  } else {
    if (found->is_number_integer())
      out = found->template get<T>();
  }
}

}  // namespace

// A missing file gives an empty map without a message. Other read failures and unparsable content
// are logged and also give an empty map, so callers never fail because of a bad file.
std::map<std::string, WindowState> WindowStateFile::load() const {
  std::map<std::string, WindowState> out;
  auto read = support::read_regular_file(path_);
  if (!read) {
    if (read.error().kind != support::ReadErrorKind::NotFound) {
      support::logger("shell::window_state")->warn("window state ignored: {}", read.error().message);
    }
    return out;
  }
  const auto& content = *read;
  // Parsing is tried only after the nesting check accepts the content, and a parse error yields a
  // discarded value, not an exception.
  const auto document = support::json::nesting_within(content)
                            ? nlohmann::json::parse(content, nullptr, false)
                            : nlohmann::json(nlohmann::json::value_t::discarded);
  if (document.is_discarded() || !document.is_object()) {
    support::logger("shell::window_state")
        ->warn("window state file {} does not parse; ignored", support::lossy_path_text(path_));
    return out;
  }
  // Entries that are not objects are skipped, but an object with no usable members still gives a
  // default WindowState for its label.
  for (const auto& [label, entry] : document.items()) {
    if (!entry.is_object()) {
      continue;
    }
    WindowState state;
    read_member(entry, "x", state.x);
    read_member(entry, "y", state.y);
    read_member(entry, "width", state.width);
    read_member(entry, "height", state.height);
    read_member(entry, "maximized", state.maximized);
    read_member(entry, "visible", state.visible);
    read_member(entry, "decorated", state.decorated);
    read_member(entry, "fullscreen", state.fullscreen);
    out.emplace(label, state);
  }
  return out;
}

// Fields that flags_ does not select are left out, so the next load gives them their defaults.
support::Result<void, ShellError> WindowStateFile::save(
    const std::map<std::string, WindowState>& states) const {
  nlohmann::json document = nlohmann::json::object();
  for (const auto& [label, state] : states) {
    nlohmann::json entry = nlohmann::json::object();
    if (has_flag(flags_, StateFlags::Position)) {
      entry["x"] = state.x;
      entry["y"] = state.y;
    }
    if (has_flag(flags_, StateFlags::Size)) {
      entry["width"] = state.width;
      entry["height"] = state.height;
    }
    if (has_flag(flags_, StateFlags::Maximized))
      entry["maximized"] = state.maximized;
    if (has_flag(flags_, StateFlags::Visible))
      entry["visible"] = state.visible;
    if (has_flag(flags_, StateFlags::Decorations))
      entry["decorated"] = state.decorated;
    if (has_flag(flags_, StateFlags::Fullscreen))
      entry["fullscreen"] = state.fullscreen;
    document[label] = std::move(entry);
  }
  std::error_code ec;
  // The parent folder is created first so the first save works in a new location. A problem with
  // it shows up as a failure of the write below.
  std::filesystem::create_directories(path_.parent_path(), ec);
  if (auto written = support::write_file_atomically(path_, document.dump(2)); !written) {
    return support::fail(ShellError{"save window state (" + support::lossy_path_text(path_) +
                                    "): " + written.error().message});
  }
  return {};
}

support::Result<void, ShellError> WindowStateFile::save_windows(Backend& backend) const {
  // Starting from the stored states keeps the entries of windows that are not open now.
  auto states = load();
  for (const auto& window : backend.windows()) {
    auto state = window->state();
    // A maximized or full-screen window keeps the normal geometry it had before.
    if (const auto previous = states.find(window->label());
        previous != states.end() && (state.maximized || state.fullscreen)) {
      state.x = previous->second.x;
      state.y = previous->second.y;
      state.width = previous->second.width;
      state.height = previous->second.height;
    }
    states[window->label()] = state;
  }
  return save(states);
}

support::Result<void, ShellError> WindowStateFile::restore(Window& window, StateFlags flags) const {
  const auto states = load();
  const auto found = states.find(window.label());
  if (found == states.end()) {
    return {};
  }
  // The bitwise AND applies a field only if both the caller's flags and this file's flags include
  // it.
  const auto effective =
      static_cast<StateFlags>(static_cast<std::uint32_t>(flags) & static_cast<std::uint32_t>(flags_));
  return window.apply_state(found->second, effective);
}

}  // namespace shell
