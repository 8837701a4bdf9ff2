#pragma once
// Finding a game's installation folder: the folder that holds one of the game's executables directly.
//
// Places, in order (the first hit wins; every registry, file-system or parse error only skips the
// place where it happened):
//  1. Steam: the root from HKLM "SOFTWARE\WOW6432Node\Valve\Steam" value "InstallPath", else the first
//     existing of "C:\Program Files (x86)\Steam", "C:\Program Files\Steam"; the subfolders of
//     <root>\steamapps\common, then of <library>\steamapps\common for every "path" line of
//     <root>\steamapps\libraryfolders.vdf in file order;
//  2. the programs registered for uninstall (HKLM "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall",
//     then its WOW6432Node twin): a subkey whose "DisplayName" matches and whose "InstallLocation"
//     holds an executable;
//  3. the Start Menu programs folders (the user's and "C:\ProgramData\..."), walked for a matching
//     folder that holds an executable;
//  4. the direct subfolders of "C:\Program Files", "C:\Program Files (x86)", "D:\Games", "C:\Games",
//     "E:\Games";
//  5. the Desktop, walked like the Start Menu.
// Walks (3, 5) never follow symbolic links, junctions or other reparse points and stop at `walk_depth`
// levels and `walk_entries` entries. Never fails and never throws: text that is not valid Unicode is
// never handed to the standard library's path conversions; a libraryfolders.vdf that is not UTF-8 ends
// the Steam place, a path text that is not valid UTF-8 skips its entry, and a folder entry whose name is
// not valid Unicode ends the scan of that folder without a result. Names are compared by the Unicode
// lower-case mapping and split at Unicode white space. Nothing is cached: every call reads the registry
// and the file system afresh.
//
// Threads: blocking file-system work; call it off the UI thread. Keeps no shared state.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/registry.hpp"

namespace rigtremor_plugins {

struct SearchPlaces {
  // Null: the process's registry (platform::system_registry()).
  const platform::Registry* registry = nullptr;
  // Empty: Windows paths are used as they are. Otherwise a path "X:\a\b" stands for
  // <drive_root>/X/a/b: tests (and a POSIX build) put the drives in a folder.
  std::filesystem::path drive_root;
  // The user profile folder (its Start Menu) and the Desktop; nothing skips the place.
  std::optional<std::filesystem::path> profile_folder;
  std::optional<std::filesystem::path> desktop_folder;
  // Receives the uninstall step's two diagnostic lines ("Path: ..., is_verifyied: ...)" and
  // "Reg: ..."); none: dropped.
  std::function<void(std::string_view)> diagnostics;
  int walk_depth = 4;
  std::size_t walk_entries = 20'000;
};

// The system's registry, no drive root, the profile and Desktop known folders.
SearchPlaces system_search_places();

// The installation folder of the game named `folder_name` ("Le Mans Ultimate") with the executables
// `executables` ("Le Mans Ultimate.exe", "LMU.exe"), or nothing.
std::optional<std::filesystem::path> find_game_folder(std::string_view folder_name,
                                                      std::span<const std::string> executables,
                                                      const SearchPlaces& places);

// A Windows path text in this process's terms (see SearchPlaces::drive_root); nothing for text that is
// not valid UTF-8.
std::optional<std::filesystem::path> windows_path(std::string_view text,
                                                  const std::filesystem::path& drive_root);

// True when <folder>/<name> exists for at least one name (the folder itself only).
bool has_game_executable(std::span<const std::string> executables, const std::filesystem::path& folder);

// Case-insensitive: equal, or one contains the other, or (normalised) one contains the other. A name
// that normalises to nothing matches every name.
bool game_names_match(std::string_view folder_name, std::string_view candidate);

// Lower case, edition words ("the", "game", "edition", "ultimate", "deluxe", "goty", "game of the
// year", "special", "complete", "definitive", "remastered", "enhanced", "director's") removed where
// they stand next to a blank, separators (- _ : . ™ ®) made blanks, blanks collapsed and trimmed.
// "Le Mans Ultimate" -> "le mans".
std::string normalize_game_name(std::string_view text);

// The library folders of a libraryfolders.vdf text, in file order, with doubled backslashes undone.
std::vector<std::string> steam_library_paths(std::string_view vdf);

// The direct subfolder of `folder` that matches and holds an executable, in listing order.
std::optional<std::filesystem::path> search_game_subfolders(std::string_view folder_name,
                                                            std::span<const std::string> executables,
                                                            const std::filesystem::path& folder);

}  // namespace rigtremor_plugins
