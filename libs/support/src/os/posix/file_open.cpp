/*
 * Opens files through fopen; create_new_file opens for binary writing and fails if the file
 * exists.
 */
#include "support/file_open.hpp"

namespace support {

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::FILE* create_new_file(const std::filesystem::path& path) {
  return std::fopen(path.c_str(), "wbx");  // C11 exclusive create
}

}  // namespace support
