/*
 * Every call works the path out again: app_dir checks the product name, asks the platform for the
 * Documents folder and appends the name; config_dir, telemetry_dir and settings_path build on
 * app_dir and pass on its failure as it is. The three text helpers forward to the support
 * library's lossy or exact conversions. Nothing is created or cached.
 */
#include "folders/folders.hpp"

#include "platform/known_folders.hpp"
#include "support/path_text.hpp"
#include "support/utf8.hpp"

namespace folders {

std::filesystem::path utf8_path(std::string_view text) {
  return support::lossy_path_from_utf8(text);
}

std::string path_text(const std::filesystem::path& path) {
  return support::lossy_path_text(path);
}

std::optional<std::string> exact_path_text(const std::filesystem::path& path) {
  return support::path_to_utf8(path);
}

FolderResult<std::filesystem::path> app_dir(const AppFolders& app) {
  // Checked before the Documents lookup, so a nameless configuration fails without asking the
  // platform.
  if (app.product_name.empty()) {
    return support::fail(FolderError{"find application folder: the configuration has no product name"});
  }
  auto documents = platform::known_folder(platform::KnownFolder::Documents);
  if (!documents) {
    return support::fail(FolderError{"find application folder: " + documents.error().message});
  }
  // The name goes through utf8_path, so "Profil été" becomes that folder name rather than raw
  // bytes.
  return *documents / utf8_path(app.product_name);
}

namespace {

FolderResult<std::filesystem::path> below_app_dir(const AppFolders& app, std::string_view below) {
  auto dir = app_dir(app);
  if (!dir) {
    // The failed result is returned unchanged, so callers see app_dir's message.
    return dir;
  }
  return *dir / below;
}

}  // namespace

FolderResult<std::filesystem::path> config_dir(const AppFolders& app) {
  return below_app_dir(app, "config");
}

FolderResult<std::filesystem::path> telemetry_dir(const AppFolders& app) {
  return below_app_dir(app, "telemetry");
}

FolderResult<std::filesystem::path> settings_path(const AppFolders& app) {
  auto dir = config_dir(app);
  if (!dir) {
    return dir;
  }
  return *dir / "settings.json";
}

}  // namespace folders
