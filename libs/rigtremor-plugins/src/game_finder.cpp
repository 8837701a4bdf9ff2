#include "rigtremor_plugins/game_finder.hpp"

#include <array>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/known_folders.hpp"
#include "support/file_read.hpp"
#include "support/utf8.hpp"

namespace rigtremor_plugins {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSteamKey = "SOFTWARE\\WOW6432Node\\Valve\\Steam";
constexpr std::array<std::string_view, 2> kSteamFallbacks = {"C:\\Program Files (x86)\\Steam",
                                                             "C:\\Program Files\\Steam"};
constexpr std::array<std::string_view, 2> kUninstallKeys = {
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"};
constexpr std::string_view kUserStartMenu = "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
constexpr std::string_view kCommonStartMenu = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
constexpr std::array<std::string_view, 5> kCommonFolders = {"C:\\Program Files", "C:\\Program Files (x86)",
                                                            "D:\\Games", "C:\\Games", "E:\\Games"};
constexpr std::array<std::string_view, 13> kNamePatterns = {
    "\\bthe\\b",        "\\bgame\\b",       "\\bedition\\b",          "\\bultimate\\b",
    "\\bdeluxe\\b",     "\\bgoty\\b",       "\\bgame of the year\\b", "\\bspecial\\b",
    "\\bcomplete\\b",   "\\bdefinitive\\b", "\\bremaste?red?\\b",     "\\benhanced\\b",
    "\\bdirector'?s\\b"};
constexpr std::array<std::string_view, 6> kSeparators = {"-", "_", ":", ".", "\u2122", "\u00ae"};

fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_text(const fs::path& path) {
  const auto text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// Joins the backslash-separated components of `relative` to `base`.
fs::path join_windows(fs::path base, std::string_view relative) {
  std::size_t start = 0;
  while (start <= relative.size()) {
    const auto end = relative.find_first_of("\\/", start);
    const auto part =
        relative.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!part.empty()) {
      base /= utf8_path(part);
    }
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  return base;
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// Decodes one UTF-8 sequence at `at`; invalid bytes come back as themselves (so text is never lost).
char32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  int length = 1;
  char32_t code = byte;
  if (byte >= 0xF0 && byte < 0xF8) {
    length = 4;
    code = byte & 0x07u;
  } else if (byte >= 0xE0) {
    length = 3;
    code = byte & 0x0Fu;
  } else if (byte >= 0xC0) {
    length = 2;
    code = byte & 0x1Fu;
  }
  if (length == 1 || at + static_cast<std::size_t>(length) > text.size()) {
    ++at;
    return byte;
  }
  for (int i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + static_cast<std::size_t>(i)]);
    if ((next & 0xC0u) != 0x80u) {
      ++at;
      return byte;
    }
    code = (code << 6) | (next & 0x3Fu);
  }
  at += static_cast<std::size_t>(length);
  return code;
}

// Lower case for the scripts game names are written in: ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic capitals.
char32_t lower(char32_t code) {
  if ((code >= U'A' && code <= U'Z') || (code >= 0xC0 && code <= 0xDE && code != 0xD7) ||
      (code >= 0x391 && code <= 0x3AB && code != 0x3A2) || (code >= 0x410 && code <= 0x42F)) {
    return code + 0x20;
  }
  if (code >= 0x400 && code <= 0x40F) {
    return code + 0x50;
  }
  if (code >= 0x100 && code <= 0x17F && code != 0x130 && code != 0x138 && code != 0x149 && code != 0x178) {
    const bool odd_lower = (code >= 0x139 && code <= 0x148) || (code >= 0x179 && code <= 0x17E);
    if (odd_lower ? (code % 2 == 1) : (code % 2 == 0)) {
      return code + 1;
    }
  }
  if (code == 0x178) {
    return 0xFF;
  }
  return code;
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    support::append_utf8(out, lower(next_code_point(text, at)));
  }
  return out;
}

// Every occurrence of `from` (left to right, not overlapping) replaced by `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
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

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_blank(text[begin])) {
    ++begin;
  }
  while (end > begin && is_blank(text[end - 1])) {
    --end;
  }
  return std::string(text.substr(begin, end - begin));
}

// The word a pattern stands for: "\b" as blanks, "?" deleted, trimmed.
std::string pattern_word(std::string_view pattern) {
  return trim(replace_all(replace_all(pattern, "\\b", " "), "?", ""));
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A walk below `root` for a folder that matches and holds an executable: no links followed, at most
// `depth` levels and `budget` entries.
std::optional<fs::path> walk_for_game(std::string_view folder_name, std::span<const std::string> executables,
                                      const fs::path& root, int depth, std::size_t& budget) {
  if (depth <= 0) {
    return std::nullopt;
  }
  std::error_code error;
  fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
  if (error) {
    return std::nullopt;
  }
  std::vector<fs::path> subfolders;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error || budget == 0) {
      break;
    }
    --budget;
    std::error_code status_error;
    const auto status = it->symlink_status(status_error);
    if (status_error || !fs::is_directory(status)) {
      continue;  // links (and junctions, which report as links) are not followed
    }
    const auto& path = it->path();
    if (game_names_match(folder_name, path_text(path.filename())) && has_game_executable(executables, path)) {
      return path;
    }
    subfolders.push_back(path);
  }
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
  if (auto key = registry.open_key(platform::RegistryRoot::LocalMachine, kSteamKey)) {
    if (auto value = (*key)->string_value("InstallPath")) {
      root = windows_path(*value, drive_root);
    }
  }
  if (!root) {
    for (const auto fallback : kSteamFallbacks) {
      auto candidate = windows_path(fallback, drive_root);
      if (is_folder(candidate)) {
        root = std::move(candidate);
        break;
      }
    }
  }
  if (!root) {
    return std::nullopt;
  }
  if (auto found = search_game_subfolders(folder_name, executables, *root / "steamapps" / "common")) {
    return found;
  }
  const auto text = support::read_regular_file(*root / "steamapps" / "libraryfolders.vdf");
  if (!text) {
    return std::nullopt;
  }
  for (const auto& library : steam_library_paths(*text)) {
    const auto common = windows_path(library, drive_root) / "steamapps" / "common";
    if (auto found = search_game_subfolders(folder_name, executables, common)) {
      return found;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> search_uninstall(std::string_view folder_name,
                                         std::span<const std::string> executables, const SearchPlaces& places,
                                         const platform::Registry& registry) {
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
      auto subkey =
          registry.open_key(platform::RegistryRoot::LocalMachine, std::string(key_path) + "\\" + name);
      if (!subkey) {
        continue;
      }
      auto display_name = (*subkey)->string_value("DisplayName");
      if (!display_name || !game_names_match(folder_name, *display_name)) {
        continue;
      }
      auto location = (*subkey)->string_value("InstallLocation");
      if (!location) {
        continue;
      }
      const auto folder = windows_path(*location, places.drive_root);
      const bool verified = has_game_executable(executables, folder);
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

fs::path windows_path(std::string_view text, const fs::path& drive_root) {
  if (drive_root.empty()) {
    return utf8_path(text);
  }
  if (text.size() >= 2 && text[1] == ':' &&
      ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
    const char drive = static_cast<char>(text[0] >= 'a' ? text[0] - ('a' - 'A') : text[0]);
    return join_windows(drive_root / std::string(1, drive), text.substr(2));
  }
  // Not a drive path (relative, or a network share): nothing under the root stands for it.
  return join_windows(drive_root / "_", text);
}

bool has_game_executable(std::span<const std::string> executables, const fs::path& folder) {
  for (const auto& name : executables) {
    std::error_code error;
    if (fs::exists(folder / utf8_path(name), error)) {
      return true;
    }
  }
  return false;
}

std::string normalize_game_name(std::string_view text) {
  std::string result = to_lower(text);
  for (const auto pattern : kNamePatterns) {
    const auto word = pattern_word(pattern);
    result = replace_all(result, " " + word + " ", " ");
    result = replace_all(result, word + " ", " ");
    result = replace_all(result, " " + word, " ");
  }
  for (const auto separator : kSeparators) {
    result = replace_all(result, separator, " ");
  }
  std::string joined;
  std::size_t at = 0;
  while (at < result.size()) {
    while (at < result.size() && is_blank(result[at])) {
      ++at;
    }
    const auto start = at;
    while (at < result.size() && !is_blank(result[at])) {
      ++at;
    }
    if (at > start) {
      if (!joined.empty()) {
        joined.push_back(' ');
      }
      joined.append(result, start, at - start);
    }
  }
  return joined;
}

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
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) {
    return std::nullopt;
  }
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) {
      return std::nullopt;
    }
    std::error_code status_error;
    if (!it->is_directory(status_error) || status_error) {
      continue;
    }
    const auto& path = it->path();
    if (game_names_match(folder_name, path_text(path.filename())) && has_game_executable(executables, path)) {
      return path;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> find_game_folder(std::string_view folder_name,
                                         std::span<const std::string> executables,
                                         const SearchPlaces& places) {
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
  std::size_t budget = places.walk_entries;
  if (places.profile_folder) {
    for (const auto& menu : {join_windows(*places.profile_folder, kUserStartMenu),
                             windows_path(kCommonStartMenu, places.drive_root)}) {
      if (auto found = walk_for_game(folder_name, executables, menu, places.walk_depth, budget)) {
        return found;
      }
    }
  }
  for (const auto folder : kCommonFolders) {
    if (auto found =
            search_game_subfolders(folder_name, executables, windows_path(folder, places.drive_root))) {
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
