/*
 * Turns UTF-8 text into a filesystem path through the support library's lossy conversion.
 */
#include "platform/arguments.hpp"

#include "support/path_text.hpp"

namespace platform {

std::filesystem::path path_from_utf8(std::string_view text) {
  return support::lossy_path_from_utf8(text);
}

}  // namespace platform
