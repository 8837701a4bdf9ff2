#pragma once
// The application's folders. Nothing here creates, touches or caches anything: every call works the
// path out again from the product name and the user's Documents folder (so a changed HOME or
// Documents folder is seen at once).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace folders {

// The product name of the built-in configuration; it names the application folder in Documents.
inline constexpr std::string_view kProductName = "TarvikHaptics RigTremor Zezuvoz";

// What locates the folders: the product name the running application was configured with. An empty
// name means the configuration has none, and every folder lookup fails.
struct AppFolders {
  std::string product_name = std::string(kProductName);
};

struct FolderError {
  std::string message;  // "find application folder (...): cause"
  [[nodiscard]] const std::string& display() const { return message; }
};

template <class T>
using FolderResult = support::Result<T, FolderError>;

// Documents / product name.
FolderResult<std::filesystem::path> app_dir(const AppFolders& app = {});
// Documents / product name / "config": profiles, effect sets and settings.json.
FolderResult<std::filesystem::path> config_dir(const AppFolders& app = {});
// Documents / product name / "telemetry": recordings.
FolderResult<std::filesystem::path> telemetry_dir(const AppFolders& app = {});
// config_dir / "settings.json"; fails with config_dir's error.
FolderResult<std::filesystem::path> settings_path(const AppFolders& app = {});

// A path from UTF-8 text (file names taken from JSON are UTF-8 on every platform); ill-formed
// sequences become U+FFFD. Never throws (the standard library's conversions do on MinGW).
std::filesystem::path utf8_path(std::string_view text);
// The UTF-8 text of a path, for messages and JSON; what is not text in the name (a lone surrogate on
// Windows, bytes that are not UTF-8 elsewhere) becomes U+FFFD. Never throws.
std::string path_text(const std::filesystem::path& path);
// The text of a path only when it is valid UTF-8 (a file name on disk need not be: POSIX names are
// bytes, Windows names may hold unpaired surrogates); nothing otherwise.
std::optional<std::string> exact_path_text(const std::filesystem::path& path);

}  // namespace folders
