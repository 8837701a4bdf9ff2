// The current user's Documents known folder, redirected through the shell.
#include <windows.h>
// windows.h first: the shell headers need its types.
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>

#include "platform/testing/documents_folder.hpp"

namespace platform::testing {

namespace {

void set_documents(const wchar_t* folder) {
  const HRESULT result = ::SHSetKnownFolderPath(FOLDERID_Documents, 0, nullptr, folder);
  if (FAILED(result)) {
    // A test that cannot move Documents would touch the real one: stop here.
    std::fprintf(stderr, "DocumentsFolder: SHSetKnownFolderPath failed (0x%08lx)\n",
                 static_cast<unsigned long>(result));
    std::abort();
  }
}

}  // namespace

DocumentsFolder::DocumentsFolder(const std::filesystem::path& folder) {
  PWSTR path = nullptr;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DONT_VERIFY, nullptr, &path))) {
    previous_ = path;
  }
  ::CoTaskMemFree(path);
  point_at(folder);
}

DocumentsFolder::~DocumentsFolder() {
  if (previous_) {
    ::SHSetKnownFolderPath(FOLDERID_Documents, 0, nullptr, previous_->c_str());
  }
}

void DocumentsFolder::point_at(const std::filesystem::path& folder) {
  set_documents(folder.c_str());
}

}  // namespace platform::testing
