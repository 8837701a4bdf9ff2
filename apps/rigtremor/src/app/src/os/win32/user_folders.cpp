// Windows: the user's temporary folder is private to the user already.
#include "app/logging_setup.hpp"
#include "platform/known_folders.hpp"

namespace app {

support::Result<std::filesystem::path, std::string> user_temp_folder() {
  auto folder = platform::known_folder(platform::KnownFolder::Temp);
  if (!folder) {
    return support::fail(folder.error().message);
  }
  return *folder;
}

bool is_own_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
}

}  // namespace app
