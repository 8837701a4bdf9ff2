#pragma once
// What the POSIX backend accepts as a game's page, apart from opening it (tested on its own).
#include <sys/stat.h>
#include <sys/types.h>

#include <string_view>

#include "platform/error.hpp"
#include "support/result.hpp"

namespace platform::detail {

// Ok for a /dev/shm file `info` that a reader of `user` may map: a regular file (InvalidArgument
// otherwise), owned by `user` (AccessDenied: /dev/shm is shared by every user, and a page another
// user made is not this user's game), with a size (NotReady while its writer has not sized it).
// `name` is the mapping's name for the message.
support::Result<void, Error> check_page_file(const struct stat& info, uid_t user, std::string_view name);

}  // namespace platform::detail
