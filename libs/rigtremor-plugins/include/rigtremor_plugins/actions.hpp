#pragma once
// Game plug-ins: a descriptor with an ordered list of install actions (files to put into the game's
// folder, members to set in the game's JSON files), the status check, the install, and the runner
// that the application's setup step calls once per start.
//
// Writes never lose the user's files: every file is replaced atomically; a file whose content is
// already what the action would write is not rewritten; a JSON file that does not parse (or whose
// root is not an object) is left untouched and the install reports it; our member is updated in
// place, so values the game stored beside ours in it stay.
//
// Threads: blocking file-system work (and the game finder); call it off the UI thread. No shared state.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "rigtremor_plugins/game_finder.hpp"
#include "support/result.hpp"
#include "telemetry/game.hpp"

namespace rigtremor_plugins {

// A file-system error: the system's (`code` set: "<message> (os error <code>)", the system's own
// message, which names no path) or one of this library's own (kind and message).
struct FsError {
  enum class Kind : std::uint8_t { NotFound, InvalidData, Other };
  Kind kind = Kind::Other;
  std::string message;
  std::optional<int> code;

  [[nodiscard]] std::string display() const;
  // Os { code: 13, kind: Other, message: "Permission denied" } or Custom { kind: NotFound, error: "Force
  // Install" }
  [[nodiscard]] std::string debug_text() const;
};

enum class AddJsonError : std::uint8_t { MissingParent, MissingKey };
std::string_view display(AddJsonError error);  // the variant name

// AddJson: "AddJson Error: <name>"; FS: "FS: <error>".
struct JsonActionError {
  std::variant<AddJsonError, FsError> error;
  [[nodiscard]] std::string display() const;
  [[nodiscard]] std::string debug_text() const;  // AddJson(MissingKey), FS(Os { ... })
};

struct MissingLocation {
  std::string game_folder;
};

// FS: "FS: <error>"; MissingLocation: "Missing Location: <name>"; ActionError: "ActionError: <inner>".
struct FileActionError {
  std::variant<FsError, MissingLocation, JsonActionError> error;
  [[nodiscard]] std::string display() const;
  // FS(...), MissingLocation("Le Mans Ultimate"), ActionError(AddJson(MissingKey))
  [[nodiscard]] std::string debug_text() const;
  [[nodiscard]] bool is_missing_location() const { return std::holds_alternative<MissingLocation>(error); }
};

struct PluginFile {
  std::string path;  // relative to the game folder, "/" as separator
  std::shared_ptr<const std::vector<std::uint8_t>> data;
  bool force_install = false;  // the status check never counts it as in place
};

struct JsonEdit {
  std::vector<std::string> keys;  // member names from the root to the edited value
  std::string file;               // relative to the game folder, "/" as separator
  nlohmann::json value;
  std::function<support::Result<void, AddJsonError>(const nlohmann::json&)> check;
};

using PluginAction = std::variant<std::vector<PluginFile>, JsonEdit>;

struct GamePlugin {
  std::string name;
  std::string game_folder;
  std::vector<std::string> executables;
  std::vector<PluginAction> actions;
  telemetry::Game game = telemetry::Game::LMU;  // the game the plug-in serves
};

using ActionResult = support::Result<void, FileActionError>;

// "LMU Telemetry Plugin" for "Le Mans Ultimate": "Plugins/tarvik_plugin.dll" (forced) holding
// `image`, then "tarvik_plugin.dll" = {" Enabled": 1} in "UserData/player/CustomPluginVariables.json".
GamePlugin lmu_plugin(std::shared_ptr<const std::vector<std::uint8_t>> image);

// The plug-in image this build carries, or nothing while the build has none.
std::shared_ptr<const std::vector<std::uint8_t>> lmu_plugin_image();

// The LMU member's check: an object whose " Enabled" is the integer 1; MissingKey otherwise.
support::Result<void, AddJsonError> lmu_enabled_check(const nlohmann::json& value);

// Reads the edit's JSON file in `game_folder`. A missing file, or one holding only blanks, is an
// empty object when `create` is set (nothing is written here) and an FS error otherwise; text that
// does not parse, is nested deeper than support::json::kMaxNestingDepth, or whose root is not an
// object, is an FS error of kind InvalidData (the install then leaves the file as it is).
support::Result<nlohmann::json, JsonActionError> read_json_file(const JsonEdit& edit,
                                                                const std::filesystem::path& game_folder,
                                                                bool create);

// Whether every action is in place, as far as the actions tell (a forced file never is).
ActionResult plugin_status(const GamePlugin& plugin, const SearchPlaces& places);
// The same in a known game folder.
ActionResult plugin_status_in(const GamePlugin& plugin, const std::filesystem::path& game_folder);

// Carries the actions out in order; the first error ends the install.
ActionResult install_plugin(const GamePlugin& plugin, const SearchPlaces& places);
ActionResult install_plugin_in(const GamePlugin& plugin, const std::filesystem::path& game_folder);

// The runner (log target `app_lib`, debug): "PLUGINS", "LMU Plugin Status: <✓ | ✗ debug form>",
// then, unless the game is missing, the install; its failure is logged "LMU Plugin Install: <debug
// form>" and returned (the caller reports it to usage analytics as "PluginError"). Without a plug-in
// image nothing is checked or written ("LMU plug-in image not part of this build: install skipped").
std::optional<FileActionError> run_plugin_setup(const GamePlugin& plugin, const SearchPlaces& places);

}  // namespace rigtremor_plugins
