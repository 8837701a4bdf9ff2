/*
 * Builds the Le Mans Ultimate plug-in descriptor and carries out its actions in a game folder: a
 * file action copies bytes in, a JSON edit sets a member reached by a key path in a JSON file.
 * plugin_status_in checks each action without writing, install_plugin_in applies them in order,
 * and run_plugin_setup chains them: skip when no image is carried, status via find_game_folder,
 * then install unless the game is missing. Reads go through read_bytes, writes through
 * support::write_file_atomically, and a file whose bytes already equal the new content is not
 * rewritten. Errors nest FsError inside JsonActionError inside FileActionError, each with a
 * display and a debug form.
 */
#include "rigtremor_plugins/actions.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "support/atomic_file.hpp"
#include "support/file_read.hpp"
#include "support/json_reader.hpp"
#include "support/log.hpp"
#include "support/path_text.hpp"

namespace rigtremor_plugins {
namespace {

namespace fs = std::filesystem;

// No code, so display gives the message alone and debug_text the "Custom { ... }" form.
FsError own_error(FsError::Kind kind, std::string message) {
  return FsError{kind, std::move(message), std::nullopt};
}

// <folder>/<relative>; an error for a relative path that is not valid UTF-8.
support::Result<fs::path, FsError> relative_path(const fs::path& folder, std::string_view relative) {
  fs::path path = folder;
  std::size_t start = 0;
  // "Plugins/tarvik_plugin.dll" gives folder/"Plugins"/"tarvik_plugin.dll"; empty parts from a
  // leading, doubled or trailing '/' are skipped, and an empty text makes one pass and returns the
  // folder itself.
  while (start <= relative.size()) {
    const auto end = relative.find('/', start);
    const auto part =
        relative.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!part.empty()) {
      auto component = support::path_from_utf8(part);
      if (!component) {
        return support::fail(own_error(FsError::Kind::InvalidData, "path not valid UTF-8"));
      }
      path /= *component;
    }
    // Stopping here is needed: start = npos + 1 would wrap to 0 and loop again.
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  return path;
}

// Only ENOENT becomes NotFound; every other code is Other, with the system's message and number.
FsError os_error(const std::error_code& error) {
  return FsError{
      error == std::errc::no_such_file_or_directory ? FsError::Kind::NotFound : FsError::Kind::Other,
      error.message(), error.value()};
}

// The whole file, or nothing with `error` set. Only a regular file is read (a FIFO or device in a
// game's folder must neither block nor feed an endless read), and only up to the cap.
std::optional<std::string> read_bytes(const fs::path& path, std::error_code& error) {
  auto bytes = support::read_regular_file(path);
  if (!bytes) {
    // Read failures are turned into errno-style codes so os_error gives them a kind and a message;
    // a missing file thus becomes Kind::NotFound.
    switch (bytes.error().kind) {
      case support::ReadErrorKind::NotFound:
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        break;
      case support::ReadErrorKind::NotAFile:
        error = std::make_error_code(std::errc::invalid_argument);
        break;
      case support::ReadErrorKind::TooLarge:
        error = std::make_error_code(std::errc::file_too_large);
        break;
      case support::ReadErrorKind::Io:
        error = std::error_code(bytes.error().error_number, std::generic_category());
        break;
    }
    return std::nullopt;
  }
  return std::move(*bytes);
}

// The system's error alone: the display text leaves the machine (usage analytics), and the path holds
// the user's name.
FsError write_error(const support::FileError& error) {
  // With a cause: the system's message and code; without one: a fixed text, so no path reaches the
  // display.
  return error.cause ? os_error(error.cause) : own_error(FsError::Kind::Other, "write failed");
}

// Empty text counts as blank too.
bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Only '"' and '\' are escaped: a"b becomes "a\"b".
std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string_view kind_name(FsError::Kind kind) {
  switch (kind) {
    case FsError::Kind::NotFound:
      return "NotFound";
    case FsError::Kind::InvalidData:
      return "InvalidData";
    case FsError::Kind::Other:
      break;
  }
  return "Other";
}

support::Result<void, FileActionError> write_file_if_changed(const fs::path& target,
                                                             const std::vector<std::uint8_t>& data) {
  std::error_code error;
  // Parent folders first, or the atomic write could not create its file.
  fs::create_directories(target.parent_path(), error);
  if (error) {
    return support::fail(FileActionError{os_error(error)});
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  std::error_code read_error;
  // The read error is not looked at: any failed read, a missing file included, leads to the write.
  if (const auto existing = read_bytes(target, read_error); existing && *existing == bytes) {
    return {};
  }
  if (auto written = support::write_file_atomically(target, bytes); !written) {
    return support::fail(FileActionError{write_error(written.error())});
  }
  return {};
}

support::Result<void, JsonActionError> apply_json_edit(const JsonEdit& edit, const fs::path& game_folder) {
  // create is set: a missing file is made empty and read as {}.
  auto document = read_json_file(edit, game_folder, true);
  if (!document) {
    return support::fail(document.error());
  }
  nlohmann::json* current = &*document;
  // Along the keys, a non-object is replaced by an object and a member that operator[] just added
  // as null becomes one; keys {"tarvik_plugin.dll"} on {} give {"tarvik_plugin.dll": {}}.
  for (const auto& key : edit.keys) {
    if (!current->is_object()) {
      *current = nlohmann::json::object();
    }
    current = &(*current)[key];
    if (current->is_null()) {
      *current = nlohmann::json::object();
    }
  }
  // Merge when both are objects: {" Enabled": 0, "Other": 5} with {" Enabled": 1} gives {"
  // Enabled": 1, "Other": 5}; any other pair replaces the value.
  if (current->is_object() && edit.value.is_object()) {
    // Our member is updated in place: what the game keeps beside it stays.
    for (const auto& [name, value] : edit.value.items()) {
      (*current)[name] = value;
    }
  } else {
    *current = edit.value;
  }
  // Indent of two; since this text is compared with the file's bytes, the same data formatted
  // otherwise is rewritten.
  const auto text = document->dump(2);
  const auto path = relative_path(game_folder, edit.file);
  if (!path) {
    return support::fail(JsonActionError{path.error()});
  }
  std::error_code read_error;
  if (const auto existing = read_bytes(*path, read_error); existing && *existing == text) {
    return {};
  }
  if (auto written = support::write_file_atomically(*path, text); !written) {
    return support::fail(JsonActionError{write_error(written.error())});
  }
  return {};
}

}  // namespace

// "Permission denied (os error 13)".
std::string FsError::display() const {
  if (code) {
    return message + " (os error " + std::to_string(*code) + ")";
  }
  return message;
}

std::string FsError::debug_text() const {
  if (code) {
    return "Os { code: " + std::to_string(*code) + ", kind: " + std::string(kind_name(kind)) +
           ", message: " + debug_quote(message) + " }";
  }
  return "Custom { kind: " + std::string(kind_name(kind)) + ", error: " + debug_quote(message) + " }";
}

std::string_view display(AddJsonError error) {
  return error == AddJsonError::MissingParent ? "MissingParent" : "MissingKey";
}

std::string JsonActionError::display() const {
  if (const auto* add = std::get_if<AddJsonError>(&error)) {
    return "AddJson Error: " + std::string(rigtremor_plugins::display(*add));
  }
  return "FS: " + std::get<FsError>(error).display();
}

std::string JsonActionError::debug_text() const {
  if (const auto* add = std::get_if<AddJsonError>(&error)) {
    return "AddJson(" + std::string(rigtremor_plugins::display(*add)) + ")";
  }
  return "FS(" + std::get<FsError>(error).debug_text() + ")";
}

std::string FileActionError::display() const {
  if (const auto* fs_error = std::get_if<FsError>(&error)) {
    return "FS: " + fs_error->display();
  }
  if (const auto* missing = std::get_if<MissingLocation>(&error)) {
    return "Missing Location: " + missing->game_folder;
  }
  return "ActionError: " + std::get<JsonActionError>(error).display();
}

std::string FileActionError::debug_text() const {
  if (const auto* fs_error = std::get_if<FsError>(&error)) {
    return "FS(" + fs_error->debug_text() + ")";
  }
  if (const auto* missing = std::get_if<MissingLocation>(&error)) {
    return "MissingLocation(" + debug_quote(missing->game_folder) + ")";
  }
  return "ActionError(" + std::get<JsonActionError>(error).debug_text() + ")";
}

// Only an integer number passes: 1.0, "1" or true give MissingKey, as does a missing member or a
// non-object.
support::Result<void, AddJsonError> lmu_enabled_check(const nlohmann::json& value) {
  if (value.is_object()) {
    const auto found = value.find(" Enabled");
    if (found != value.end() && (found->is_number_unsigned() || found->is_number_integer()) &&
        found->get<std::int64_t>() == 1) {
      return {};
    }
  }
  return support::fail(AddJsonError::MissingKey);
}

// File first, then the JSON edit; the file is forced, so the status check never reports this
// plug-in in place and the install always reaches the write, which still skips identical bytes.
GamePlugin lmu_plugin(std::shared_ptr<const std::vector<std::uint8_t>> image) {
  GamePlugin plugin;
  plugin.name = "LMU Telemetry Plugin";
  plugin.game_folder = "Le Mans Ultimate";
  plugin.executables = {"Le Mans Ultimate.exe", "LMU.exe"};
  plugin.game = telemetry::Game::LMU;
  plugin.actions.emplace_back(std::vector<PluginFile>{{"Plugins/tarvik_plugin.dll", std::move(image), true}});
  plugin.actions.emplace_back(JsonEdit{{"tarvik_plugin.dll"},
                                       "UserData/player/CustomPluginVariables.json",
                                       nlohmann::json{{" Enabled", 1}},
                                       &lmu_enabled_check});
  return plugin;
}

support::Result<nlohmann::json, JsonActionError> read_json_file(const JsonEdit& edit,
                                                                const fs::path& game_folder, bool create) {
  const auto path = relative_path(game_folder, edit.file);
  if (!path) {
    return support::fail(JsonActionError{path.error()});
  }
  std::error_code error;
  auto bytes = read_bytes(*path, error);
  // Created only when the file surely does not exist (exists returned false without error); a file
  // that exists but cannot be read, or is not a regular file, is an FS error.
  if (!bytes) {
    std::error_code exists_error;
    if (create && !fs::exists(*path, exists_error) && !exists_error) {
      // An empty file, in a folder that must exist already: a missing one (the game has not made its
      // user data yet) is the system's error of that write.
      if (auto written = support::write_file_atomically(*path, ""); !written) {
        return support::fail(JsonActionError{write_error(written.error())});
      }
      // The empty file written here is overwritten by apply_json_edit with the edited document.
      return nlohmann::json::object();
    }
    return support::fail(JsonActionError{os_error(error)});
  }
  if (blank(*bytes)) {
    return nlohmann::json::object();
  }
  // Outside text: nesting is bounded before nlohmann's values, whose dump recurses once per level.
  if (!support::json::nesting_within(*bytes)) {
    return support::fail(JsonActionError{
        own_error(FsError::Kind::InvalidData, "read JSON (" + edit.file + "): nested deeper than " +
                                                  std::to_string(support::json::kMaxNestingDepth) +
                                                  " levels; left unchanged")});
  }
  // allow_exceptions false: bad text gives a discarded value instead of throwing.
  auto document = nlohmann::json::parse(*bytes, nullptr, false);
  if (document.is_discarded()) {
    return support::fail(JsonActionError{own_error(
        FsError::Kind::InvalidData, "read JSON (" + edit.file + "): not valid JSON; left unchanged")});
  }
  if (!document.is_object()) {
    return support::fail(JsonActionError{own_error(
        FsError::Kind::InvalidData, "read JSON (" + edit.file + "): not a JSON object; left unchanged")});
  }
  return document;
}

// Returns at the first action not in place; a forced file gives the debug form
// ActionError(FS(Custom { kind: NotFound, error: "Force Install" })).
ActionResult plugin_status_in(const GamePlugin& plugin, const fs::path& game_folder) {
  for (const auto& action : plugin.actions) {
    if (const auto* files = std::get_if<std::vector<PluginFile>>(&action)) {
      for (const auto& file : *files) {
        if (file.force_install) {
          return support::fail(
              FileActionError{JsonActionError{own_error(FsError::Kind::NotFound, "Force Install")}});
        }
        const auto path = relative_path(game_folder, file.path);
        if (!path) {
          return support::fail(FileActionError{path.error()});
        }
        std::error_code error;
        // An error from exists counts as a missing file.
        if (!fs::exists(*path, error)) {
          return support::fail(
              FileActionError{JsonActionError{own_error(FsError::Kind::NotFound, "Path does not exits")}});
        }
      }
      continue;
    }
    const auto& edit = std::get<JsonEdit>(action);
    // create is not set: a missing file is an FS error, and nothing is written.
    auto document = read_json_file(edit, game_folder, false);
    if (!document) {
      return support::fail(FileActionError{document.error()});
    }
    const nlohmann::json* current = &*document;
    for (const auto& key : edit.keys) {
      // Every key on the path must exist in an object, else MissingKey.
      if (!current->is_object() || !current->contains(key)) {
        return support::fail(FileActionError{JsonActionError{AddJsonError::MissingKey}});
      }
      current = &(*current)[key];
    }
    // Without a check, the key path's presence is enough.
    if (edit.check) {
      if (auto checked = edit.check(*current); !checked) {
        return support::fail(FileActionError{JsonActionError{checked.error()}});
      }
    }
  }
  return {};
}

ActionResult plugin_status(const GamePlugin& plugin, const SearchPlaces& places) {
  // Every call searches the game folder afresh.
  const auto folder = find_game_folder(plugin.game_folder, plugin.executables, places);
  if (!folder) {
    return support::fail(FileActionError{MissingLocation{plugin.game_folder}});
  }
  return plugin_status_in(plugin, *folder);
}

ActionResult install_plugin_in(const GamePlugin& plugin, const fs::path& game_folder) {
  for (const auto& action : plugin.actions) {
    if (const auto* files = std::get_if<std::vector<PluginFile>>(&action)) {
      for (const auto& file : *files) {
        // Null data writes an empty file.
        static const std::vector<std::uint8_t> kEmpty;
        const auto path = relative_path(game_folder, file.path);
        if (!path) {
          return support::fail(FileActionError{path.error()});
        }
        // A write error is passed on as it is; the remaining files and actions are not tried.
        if (auto written = write_file_if_changed(*path, file.data ? *file.data : kEmpty); !written) {
          return written;
        }
      }
      continue;
    }
    if (auto edited = apply_json_edit(std::get<JsonEdit>(action), game_folder); !edited) {
      return support::fail(FileActionError{edited.error()});
    }
  }
  return {};
}

ActionResult install_plugin(const GamePlugin& plugin, const SearchPlaces& places) {
  const auto folder = find_game_folder(plugin.game_folder, plugin.executables, places);
  if (!folder) {
    return support::fail(FileActionError{MissingLocation{plugin.game_folder}});
  }
  return install_plugin_in(plugin, *folder);
}

std::optional<FileActionError> run_plugin_setup(const GamePlugin& plugin, const SearchPlaces& places) {
  const auto log = support::logger("app_lib");
  log->debug("PLUGINS");
  for (const auto& action : plugin.actions) {
    if (const auto* files = std::get_if<std::vector<PluginFile>>(&action)) {
      for (const auto& file : *files) {
        // Any file action with null or empty data skips everything, before the game is searched.
        if (!file.data || file.data->empty()) {
          log->info("LMU plug-in image not part of this build: install skipped");
          return std::nullopt;
        }
      }
    }
  }
  const auto status = plugin_status(plugin, places);
  log->debug("LMU Plugin Status: {}",
             status ? std::string("\u2713 Ok") : "\u2717 " + status.error().debug_text());
  // A missing game is not an error: nothing is installed or returned. Any other status failure,
  // the forced file included, goes on to the install.
  if (!status && status.error().is_missing_location()) {
    return std::nullopt;
  }
  // install_plugin searches the game folder again rather than reusing the status step's result.
  if (auto installed = install_plugin(plugin, places); !installed) {
    log->debug("LMU Plugin Install: {}", installed.error().debug_text());
    return installed.error();
  }
  return std::nullopt;
}

}  // namespace rigtremor_plugins
