// XDG_DOCUMENTS_DIR decides the Documents folder.
#include <stdlib.h>

#include "platform/testing/documents_folder.hpp"

namespace platform::testing {

namespace {
// The variable is read once and then overwritten, each time by setenv with overwrite set.
constexpr const char* kVariable = "XDG_DOCUMENTS_DIR";
}

DocumentsFolder::DocumentsFolder(const std::filesystem::path& folder) {
  if (const char* value = ::getenv(kVariable)) {
    // Copied, because the pointer getenv returns may not stay valid after the setenv that follows.
    previous_ = value;
  }
  point_at(folder);
}

DocumentsFolder::~DocumentsFolder() {
  // Restores the saved value, or unsets the variable when it was unset before.
  if (previous_) {
    ::setenv(kVariable, previous_->c_str(), 1);
  } else {
    ::unsetenv(kVariable);
  }
}

// Leaves previous_ alone, so the destructor still restores the value from before construction.
void DocumentsFolder::point_at(const std::filesystem::path& folder) {
  ::setenv(kVariable, folder.c_str(), 1);
}

}  // namespace platform::testing
