/*
 * Finds the installation folder of a game from its folder name and the names of its executables,
 * trying places in a fixed order: the Steam install and its extra libraries, the Windows uninstall
 * entries, a bounded walk of the Start Menu folders, one level below common install folders, and
 * finally a bounded walk of the desktop. A folder counts only when its name matches under
 * game_names_match (lower-cased, then with edition words and separators stripped) and it holds one
 * of the executables. Windows path text from the registry and from the constants goes through
 * windows_path, which can move drive paths under a test drive root. All the walks of one search
 * share a single entry budget.
 */
#include "rigtremor_plugins/game_finder.hpp"

#include <array>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/known_folders.hpp"
#include "platform/plain_folder.hpp"
#include "support/file_read.hpp"
#include "support/path_text.hpp"
#include "support/utf8.hpp"
#include "unicode_text.hpp"

namespace rigtremor_plugins {
namespace {

namespace fs = std::filesystem;

// Read from the local machine hive; when the key or its InstallPath value is missing, the
// fallbacks below are tried in order.
constexpr std::string_view kSteamKey = "SOFTWARE\\WOW6432Node\\Valve\\Steam";
constexpr std::array<std::string_view, 2> kSteamFallbacks = {"C:\\Program Files (x86)\\Steam",
                                                             "C:\\Program Files\\Steam"};
constexpr std::array<std::string_view, 2> kUninstallKeys = {
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"};
constexpr std::string_view kUserStartMenu = "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
constexpr std::string_view kCommonStartMenu = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
// Only the direct subfolders of these are examined, never deeper levels.
constexpr std::array<std::string_view, 5> kCommonFolders = {"C:\\Program Files", "C:\\Program Files (x86)",
                                                            "D:\\Games", "C:\\Games", "E:\\Games"};
// Never used as regular expressions: pattern_word turns each into the literal word that is
// removed, so optional letters are always present ("remastered", "director's") and the shorter
// forms are left alone.
constexpr std::array<std::string_view, 13> kNamePatterns = {
    "\\bthe\\b",        "\\bgame\\b",       "\\bedition\\b",          "\\bultimate\\b",
    "\\bdeluxe\\b",     "\\bgoty\\b",       "\\bgame of the year\\b", "\\bspecial\\b",
    "\\bcomplete\\b",   "\\bdefinitive\\b", "\\bremaste?red?\\b",     "\\benhanced\\b",
    "\\bdirector'?s\\b"};
// Each is replaced by a blank after the edition words are removed, so "2.0" becomes "2 0" and
// words joined by a colon or underscore are split apart.
constexpr std::array<std::string_view, 6> kSeparators = {"-", "_", ":", ".", "\u2122", "\u00ae"};

// Joins the backslash-separated components of `relative` to `base`; nothing when a component is not
// valid UTF-8.
std::optional<fs::path> join_windows(fs::path base, std::string_view relative) {
  // Splits on both back and forward slashes. Empty components from doubled, leading or trailing
  // separators are skipped, so "a\\b\" adds just a and b. The `<=` lets a text ending in a
  // separator reach its final empty piece before the npos break.
  std::size_t start = 0;
  while (start <= relative.size()) {
    const auto end = relative.find_first_of("\\/", start);
    const auto part =
        relative.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!part.empty()) {
      auto component = support::path_from_utf8(part);
      if (!component) {
        return std::nullopt;
      }
      base /= *component;
    }
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  return base;
}

// Any error while checking counts as not a folder.
bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The loop has no increment of its own: next_code_point moves `at` past each decoded code point.
  // The reserve is only a hint, since a lower case can be longer than its source when one code
  // point expands to two.
  for (std::size_t at = 0; at < text.size();) {
    unicode::append_lower(out, support::next_code_point(text, at));
  }
  return out;
}

// The pieces of `text` between runs of Unicode white space.
std::vector<std::string_view> split_on_white_space(std::string_view text) {
  // The pieces are views into `text`, so the text must outlive the vector; `start` is npos while
  // the scan is between pieces.
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    // `here` keeps the code point's first byte, because next_code_point has already moved `at`
    // past it.
    const auto here = at;
    if (unicode::is_white_space(support::next_code_point(text, at))) {
      if (start != std::string_view::npos) {
        pieces.push_back(text.substr(start, here - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos) {
    pieces.push_back(text.substr(start));
  }
  return pieces;
}

// Every occurrence of `from` (left to right, not overlapping) replaced by `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // Example: replacing "aa" by "b" in "aaa" gives "ba", since the scan resumes after each match.
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto found = text.find(from, start);
    if (found == std::string_view::npos) {
      out.append(text.substr(start));
      return out;
    }
    out.append(text.substr(start, found - start));
    out.append(to);
    start = found + from.size();
  }
}

// The word a pattern stands for: "\b" as blanks, "?" deleted, trimmed.
std::string pattern_word(std::string_view pattern) {
  const auto spaced = replace_all(replace_all(pattern, "\\b", " "), "?", "");
  const auto pieces = split_on_white_space(spaced);
  if (pieces.empty()) {
    return {};
  }
  // The result is cut from `spaced` itself, from the first piece's start to the last piece's end,
  // so inner blanks stay: "\bgame of the year\b" gives "game of the year". A pattern of nothing
  // but blanks gives an empty string.
  return std::string(
      pieces.front().data(),
      static_cast<std::size_t>(pieces.back().data() + pieces.back().size() - pieces.front().data()));
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A walk below `root` for a folder that matches and holds an executable: no links followed, at most
// `depth` levels and `budget` entries.
std::optional<fs::path> walk_for_game(std::string_view folder_name, std::span<const std::string> executables,
                                      const fs::path& root, int depth, std::size_t& budget) {
  // Depth counts levels of entries read: depth 1 examines only the children of `root`, depth 2
  // also their children; zero or less reads nothing.
  if (depth <= 0) {
    return std::nullopt;
  }
  std::error_code error;
  fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
  if (error) {
    return std::nullopt;
  }
  std::vector<fs::path> subfolders;
  // Every entry, file or folder, takes one unit of the shared budget. A spent budget stops this
  // level and, through the reference, every later walk in the same search.
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error || budget == 0) {
      break;
    }
    --budget;
    const auto& path = it->path();
    if (!platform::is_plain_folder(path)) {
      continue;  // files, and links and junctions, which are never followed
    }
    const auto name = support::path_to_utf8(path.filename());
    if (!name) {
      return std::nullopt;  // a name that is not valid Unicode ends this folder's walk
    }
    // Every name on this level is tried before any subfolder is entered, so a match near the root
    // wins over a deeper one.
    if (game_names_match(folder_name, *name) && has_game_executable(executables, path)) {
      return path;
    }
    subfolders.push_back(path);
  }
  // Subfolders are then walked one at a time in the order read, each with one level less.
  for (const auto& folder : subfolders) {
    if (auto found = walk_for_game(folder_name, executables, folder, depth - 1, budget)) {
      return found;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> search_steam(std::string_view folder_name, std::span<const std::string> executables,
                                     const platform::Registry& registry, const fs::path& drive_root) {
  std::optional<fs::path> root;
  // A readable InstallPath is taken as the root even when it is not a folder. The fallbacks are
  // tried only when the value is absent or cannot be turned into a path.
  if (auto key = registry.open_key(platform::RegistryRoot::LocalMachine, kSteamKey)) {
    if (auto value = (*key)->string_value("InstallPath")) {
      root = windows_path(*value, drive_root);  // nothing: a value that cannot be read
    }
  }
  if (!root) {
    for (const auto fallback : kSteamFallbacks) {
      auto candidate = windows_path(fallback, drive_root);
      if (candidate && is_folder(*candidate)) {
        root = std::move(candidate);
        break;
      }
    }
  }
  if (!root) {
    return std::nullopt;
  }
  // The main Steam folder is searched one level deep before the library list is read.
  if (auto found = search_game_subfolders(folder_name, executables, *root / "steamapps" / "common")) {
    return found;
  }
  // Any read failure ends the Steam search without trying the other libraries.
  const auto text = support::read_regular_file(*root / "steamapps" / "libraryfolders.vdf");
  if (!text) {
    return std::nullopt;
  }
  if (!support::is_valid_utf8(*text)) {
    return std::nullopt;  // not readable as UTF-8 text
  }
  // Libraries are tried in file order; a path that windows_path cannot convert is skipped.
  for (const auto& library : steam_library_paths(*text)) {
    const auto library_path = windows_path(library, drive_root);
    if (!library_path) {
      continue;
    }
    if (auto found =
            search_game_subfolders(folder_name, executables, *library_path / "steamapps" / "common")) {
      return found;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> search_uninstall(std::string_view folder_name,
                                         std::span<const std::string> executables, const SearchPlaces& places,
                                         const platform::Registry& registry) {
  // Both the native and the 32-bit views of the uninstall list are scanned, native first.
  for (const auto key_path : kUninstallKeys) {
    auto key = registry.open_key(platform::RegistryRoot::LocalMachine, key_path);
    if (!key) {
      continue;
    }
    auto names = (*key)->subkey_names();
    if (!names) {
      continue;
    }
    for (const auto& name : *names) {
      // Each entry is reopened by its full path from the hive root rather than below the open key.
      auto subkey =
          registry.open_key(platform::RegistryRoot::LocalMachine, std::string(key_path) + "\\" + name);
      if (!subkey) {
        continue;
      }
      auto display_name = (*subkey)->string_value("DisplayName");
      // DisplayName is the candidate compared with the folder name; entries without it are
      // skipped.
      if (!display_name || !game_names_match(folder_name, *display_name)) {
        continue;
      }
      auto location = (*subkey)->string_value("InstallLocation");
      if (!location) {
        continue;
      }
      const auto folder = windows_path(*location, places.drive_root);
      if (!folder) {
        continue;  // a location that is not a path
      }
      // An entry whose location lacks every executable is reported through diagnostics, when set,
      // and skipped, so a later entry can still match.
      const bool verified = has_game_executable(executables, *folder);
      if (places.diagnostics) {
        places.diagnostics("Path: " + *location + ", is_verifyied: " + (verified ? "true" : "false") + ")");
      }
      if (verified) {
        if (places.diagnostics) {
          places.diagnostics("Reg: " + *location);
        }
        return folder;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// Only the profile and desktop folders are filled in. A known folder that cannot be found stays
// empty, and every other field keeps its default.
SearchPlaces system_search_places() {
  SearchPlaces places;
  if (auto profile = platform::known_folder(platform::KnownFolder::Home)) {
    places.profile_folder = *profile;
  }
  if (auto desktop = platform::known_folder(platform::KnownFolder::Desktop)) {
    places.desktop_folder = *desktop;
  }
  return places;
}

std::optional<fs::path> windows_path(std::string_view text, const fs::path& drive_root) {
  // With an empty drive root the text is taken as a real path. Otherwise a drive path is moved
  // under the root: with root R, "d:\Games\X" becomes R/D/Games/X, with the letter upper-cased so
  // both cases land in one folder.
  if (drive_root.empty()) {
    return support::path_from_utf8(text);
  }
  if (text.size() >= 2 && text[1] == ':' &&
      ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
    const char drive = static_cast<char>(text[0] >= 'a' ? text[0] - ('a' - 'A') : text[0]);
    return join_windows(drive_root / std::string(1, drive), text.substr(2));
  }
  // Not a drive path (relative, or a network share): nothing under the root stands for it.
  return join_windows(drive_root / "_", text);
}

// True as soon as any listed name exists in `folder`, as a file or anything else. An empty list,
// names that are not valid UTF-8 and errors from the check all count as absent.
bool has_game_executable(std::span<const std::string> executables, const fs::path& folder) {
  for (const auto& name : executables) {
    const auto file = support::path_from_utf8(name);
    std::error_code error;
    if (file && fs::exists(folder / *file, error)) {
      return true;
    }
  }
  return false;
}

// Example: "Le Mans - Ultimate Edition" lowers to "le mans - ultimate edition". " edition" and
// then " ultimate " become blanks, "-" becomes a blank, and the final join collapses the runs,
// giving "le mans".
std::string normalize_game_name(std::string_view text) {
  std::string result = to_lower(text);
  for (const auto pattern : kNamePatterns) {
    const auto word = pattern_word(pattern);
    // The three forms cover a word between blanks, before a blank and after a blank, each leaving
    // a blank. Matching is by plain substring, so the blank alone marks the word's edge.
    result = replace_all(result, " " + word + " ", " ");
    result = replace_all(result, word + " ", " ");
    result = replace_all(result, " " + word, " ");
  }
  for (const auto separator : kSeparators) {
    result = replace_all(result, separator, " ");
  }
  // Rejoining the pieces with single blanks trims the ends and collapses the runs left by the
  // removals.
  std::string joined;
  for (const auto piece : split_on_white_space(result)) {
    if (!joined.empty()) {
      joined.push_back(' ');
    }
    joined.append(piece);
  }
  return joined;
}

// Example: "Le Mans Ultimate" and "Le Mans - Ultimate Edition" fail the plain tests but both
// normalize to "le mans". Containment is tested both ways, so an empty side, before or after
// normalizing, is contained in any other text and matches it.
bool game_names_match(std::string_view folder_name, std::string_view candidate) {
  const auto name = to_lower(folder_name);
  const auto other = to_lower(candidate);
  if (name == other || contains(other, name) || contains(name, other)) {
    return true;
  }
  const auto normal_name = normalize_game_name(name);
  const auto normal_other = normalize_game_name(other);
  return contains(normal_name, normal_other) || contains(normal_other, normal_name);
}

// Reads the text line by line, accepting \n or \r\n endings, and keeps at most one value per line:
// the first quoted string after the "path" key. Example: a line holding "path" and
// "D:\\Games\\Steam" gives D:\Games\Steam. Doubled backslashes are undone; no other escape is.
std::vector<std::string> steam_library_paths(std::string_view vdf) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < vdf.size()) {
    auto end = vdf.find('\n', start);
    auto line = vdf.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? vdf.size() : end + 1;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    const auto key = line.find("\"path\"");
    if (key == std::string_view::npos) {
      continue;
    }
    // 6 is the length of the quoted key "path".
    const auto rest = line.substr(key + 6);
    const auto open = rest.find('"');
    if (open == std::string_view::npos) {
      continue;
    }
    const auto value = rest.substr(open + 1);
    const auto close = value.find('"');
    if (close == std::string_view::npos) {
      continue;
    }
    paths.push_back(replace_all(value.substr(0, close), "\\\\", "\\"));
  }
  return paths;
}

std::optional<fs::path> search_game_subfolders(std::string_view folder_name,
                                               std::span<const std::string> executables,
                                               const fs::path& folder) {
  // Only the direct subfolders of `folder` are examined. Unlike walk_for_game, this scan has no
  // budget, and is_directory follows links.
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) {
    return std::nullopt;
  }
  for (; it != fs::directory_iterator(); it.increment(error)) {
    // An iteration error abandons the whole folder rather than skipping one entry.
    if (error) {
      return std::nullopt;
    }
    std::error_code status_error;
    if (!it->is_directory(status_error) || status_error) {
      continue;
    }
    const auto& path = it->path();
    const auto name = support::path_to_utf8(path.filename());
    if (!name) {
      return std::nullopt;  // a name that is not valid Unicode ends the scan of this folder
    }
    if (game_names_match(folder_name, *name) && has_game_executable(executables, path)) {
      return path;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> find_game_folder(std::string_view folder_name,
                                         std::span<const std::string> executables,
                                         const SearchPlaces& places) {
  // When the caller gives no registry, the system one is made here and kept alive by own_registry
  // until the search returns.
  std::unique_ptr<platform::Registry> own_registry;
  const platform::Registry* registry = places.registry;
  if (registry == nullptr) {
    own_registry = platform::system_registry();
    registry = own_registry.get();
  }
  if (auto found = search_steam(folder_name, executables, *registry, places.drive_root)) {
    return found;
  }
  if (auto found = search_uninstall(folder_name, executables, places, *registry)) {
    return found;
  }
  // One budget covers both Start Menu walks and the desktop walk, so entries read in the menus
  // leave fewer for the desktop.
  std::size_t budget = places.walk_entries;
  // The common Start Menu is walked only when the profile folder is known, since both menus sit
  // inside this check.
  if (places.profile_folder) {
    for (const auto& menu : {join_windows(*places.profile_folder, kUserStartMenu),
                             windows_path(kCommonStartMenu, places.drive_root)}) {
      if (!menu) {
        continue;
      }
      if (auto found = walk_for_game(folder_name, executables, *menu, places.walk_depth, budget)) {
        return found;
      }
    }
  }
  for (const auto folder : kCommonFolders) {
    const auto path = windows_path(folder, places.drive_root);
    if (!path) {
      continue;
    }
    if (auto found = search_game_subfolders(folder_name, executables, *path)) {
      return found;
    }
  }
  if (places.desktop_folder) {
    if (auto found =
            walk_for_game(folder_name, executables, *places.desktop_folder, places.walk_depth, budget)) {
      return found;
    }
  }
  return std::nullopt;
}

}  // namespace rigtremor_plugins
