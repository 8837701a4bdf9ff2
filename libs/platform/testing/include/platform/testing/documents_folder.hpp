#pragma once
// Test helper: points the user's Documents folder (platform::known_folder(KnownFolder::Documents)) at
// a private folder while the object lives, and puts the previous one back when it goes.
//
// Backends: posix (XDG_DOCUMENTS_DIR) and win32 (the folder's value in the current user's registry,
// shared by every process of the user: tests using it must not run in parallel with each other).
#include <filesystem>
#include <optional>
#include <string>

namespace platform::testing {

class DocumentsFolder {
 public:
  // `folder` must be absolute; it is not created.
  explicit DocumentsFolder(const std::filesystem::path& folder);
  ~DocumentsFolder();
  DocumentsFolder(const DocumentsFolder&) = delete;
  DocumentsFolder& operator=(const DocumentsFolder&) = delete;

  // Moves the override to another folder (the saved original stays the one to restore).
  void point_at(const std::filesystem::path& folder);

 private:
  // The value before the first override, in the backend's own form (nullopt: it was unset).
  std::optional<std::filesystem::path::string_type> previous_;
};

}  // namespace platform::testing
