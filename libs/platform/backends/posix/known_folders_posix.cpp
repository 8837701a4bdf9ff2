// Known folders on POSIX: the XDG base-directory variables with their defaults under $HOME.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/known_folders.hpp"

namespace platform {

namespace {

// An environment variable's value when it is an absolute path (the XDG rule: relative values are
// ignored).
std::optional<std::filesystem::path> absolute_env(const char* variable) {
  // An empty value counts the same as an unset one.
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  std::filesystem::path path(value);
  if (!path.is_absolute()) {
    return std::nullopt;
  }
  return path;
}

// Uses HOME when it is absolute. Otherwise it uses the home folder in the account entry of the
// real user id, and only when that folder starts with '/'.
support::Result<std::filesystem::path, Error> home() {
  if (auto path = absolute_env("HOME")) {
    return *path;
  }
  // No usable HOME: the account database knows the home folder.
  long buffer_size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system sets no limit, so the buffer falls back to 16384 bytes.
  std::vector<char> buffer(buffer_size > 0 ? static_cast<std::size_t>(buffer_size) : 16384U);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r can return 0 with found still null when the user has no entry, so both are checked.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return support::fail(make_error(ErrorKind::NotFound, "find known folder", "Home", "HOME is not set"));
}

// Uses the variable when it holds an absolute path, otherwise the home folder joined with
// below_home. For example, with XDG_CONFIG_HOME unset and HOME=/home/u, the result is
// /home/u/.config.
support::Result<std::filesystem::path, Error> xdg(const char* variable, const char* below_home) {
  if (auto path = absolute_env(variable)) {
    return *path;
  }
  auto base = home();
  if (!base) {
    return base;
  }
  return *base / below_home;
}

}  // namespace

// XDG_RUNTIME_DIR is accepted only if it is a directory owned by the effective user with mode
// exactly 0700. Otherwise the folder is the temp folder plus "<euid>-runtime". For example, euid
// 1000 with TMPDIR unset gives /tmp/1000-runtime.
support::Result<std::filesystem::path, Error> private_runtime_folder() {
  const uid_t user = ::geteuid();
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR")) {
    struct stat info {};
    if (::stat(runtime->c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == user &&
        (info.st_mode & 0777) == 0700) {
      return *runtime;
    }
  }
  auto temp = known_folder(KnownFolder::Temp);
  if (!temp) {
    return temp;
  }
  auto folder = *temp / (std::to_string(user) + "-runtime");
  // EEXIST is tolerated so that a folder left by an earlier call is reused; it still has to pass
  // the check below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return support::fail(
        make_error(ErrorKind::System, "find runtime folder", folder.string(), std::strerror(errno)));
  }
  struct stat info {};
  // lstat does not follow a final symlink, so a link planted under the name fails S_ISDIR. The
  // folder must belong to this user and give no rights to group or others.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != user ||
      (info.st_mode & 077) != 0) {
    return support::fail(make_error(ErrorKind::AccessDenied, "find runtime folder", folder.string(),
                                    "not a private folder of this user"));
  }
  return folder;
}

support::Result<std::filesystem::path, Error> known_folder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::Documents:
      return xdg("XDG_DOCUMENTS_DIR", "Documents");
    case KnownFolder::Desktop:
      return xdg("XDG_DESKTOP_DIR", "Desktop");
    case KnownFolder::Home:
      return home();
    case KnownFolder::Temp:
      // Temp never looks at HOME: it uses TMPDIR when absolute, else /tmp.
      if (auto path = absolute_env("TMPDIR")) {
        return *path;
      }
      return std::filesystem::path("/tmp");
    case KnownFolder::UserConfig:
      return xdg("XDG_CONFIG_HOME", ".config");
    case KnownFolder::UserData:
      return xdg("XDG_DATA_HOME", ".local/share");
    case KnownFolder::UserState:
      return xdg("XDG_STATE_HOME", ".local/state");
    case KnownFolder::UserCache:
      return xdg("XDG_CACHE_HOME", ".cache");
  }
  // Reached only for a value outside the listed enumerators.
  return support::fail(
      make_error(ErrorKind::InvalidArgument, "find known folder", to_string(folder), "unknown folder"));
}

}  // namespace platform
