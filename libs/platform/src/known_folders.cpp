/*
 * Gives each known folder the name of its enumerator as text, for messages and logs.
 */
#include "platform/known_folders.hpp"

namespace platform {

std::string_view to_string(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::Documents:
      return "Documents";
    case KnownFolder::Desktop:
      return "Desktop";
    case KnownFolder::Home:
      return "Home";
    case KnownFolder::Temp:
      return "Temp";
    case KnownFolder::UserConfig:
      return "UserConfig";
    case KnownFolder::UserData:
      return "UserData";
    case KnownFolder::UserState:
      return "UserState";
    case KnownFolder::UserCache:
      return "UserCache";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "Unknown";
}

}  // namespace platform
