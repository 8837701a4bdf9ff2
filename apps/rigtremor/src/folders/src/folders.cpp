#include "folders/folders.hpp"

#include <exception>

#include "platform/known_folders.hpp"
#include "support/utf8.hpp"

namespace folders {

std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_text(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::optional<std::string> exact_path_text(const std::filesystem::path& path) {
  std::string text;
  try {
    text = path_text(path);
  } catch (const std::exception&) {
    return std::nullopt;  // a native name that does not convert
  }
  if (!support::is_valid_utf8(text)) {
    return std::nullopt;
  }
  return text;
}

FolderResult<std::filesystem::path> app_dir(const AppFolders& app) {
  if (app.product_name.empty()) {
    return support::fail(FolderError{"find application folder: the configuration has no product name"});
  }
  auto documents = platform::known_folder(platform::KnownFolder::Documents);
  if (!documents) {
    return support::fail(FolderError{"find application folder: " + documents.error().message});
  }
  return *documents / utf8_path(app.product_name);
}

namespace {

FolderResult<std::filesystem::path> below_app_dir(const AppFolders& app, std::string_view below) {
  auto dir = app_dir(app);
  if (!dir) {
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
