/*
 * Keeps profile and settings files inside the config folder, and serializes this process's access
 * to them. Names pass check_name, and also check_profile_name where a profile is written or
 * deleted. config_file_path then turns a name into "<name>.json" and refuses any result that
 * resolves outside the folder. Every read, existence check and write of those files happens under
 * the single mutex from lock_config_folder. Writes go through write_file_atomically, and file size
 * and type limits come from read_regular_file.
 */
#include "profiles/config_files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "support/atomic_file.hpp"
#include "support/file_read.hpp"
#include "support/json_writer.hpp"

namespace profiles {
namespace {

namespace fs = std::filesystem;

// Each error built here starts with "Invalid name: ", so the reasons below complete that sentence.
Error invalid_name(std::string_view reason) {
  return Error{ErrorKind::InvalidName, "Invalid name: " + std::string(reason)};
}

Error folder_unavailable(const folders::FolderError& error) {
  return Error{ErrorKind::FolderUnavailable, "Failed to get path: " + error.display()};
}

// A control character: C0, DEL, or C1 (U+0080..U+009F, encoded C2 80..C2 9F).
bool has_control_character(std::string_view name) {
  // Works on UTF-8 bytes: a C1 code point is the two bytes C2 then 80..9F, so the byte after C2 is
  // checked. A lone C2 as the last byte is not flagged.
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F) {
      return true;
    }
    if (byte == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        return true;
      }
    }
  }
  return false;
}

struct ReadFailure {
  bool opened = false;
  std::string cause;
};

// Config files are outside input: a FIFO, device or huge file in a file's place is refused unread.
support::Result<std::string, ReadFailure> read_file(const fs::path& path) {
  auto text = support::read_regular_file(path);
  if (!text) {
    const auto kind = text.error().kind;
    // Only TooLarge counts as opened, meaning the file was reached but refused. Every other read
    // error is reported as a failure to open. Callers choose their wording and ErrorKind by this
    // flag.
    const bool opened = kind == support::ReadErrorKind::TooLarge;
    return support::fail(ReadFailure{opened, std::move(text.error().cause)});
  }
  return std::move(*text);
}

std::string quoted_path(const fs::path& path) {
  std::string out;
  support::json::append_quoted(out, folders::path_text(path));
  return out;
}

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling symbolic link still counts as present. A
  // status error turns into a none status, which reads as absent.
  return fs::exists(fs::symlink_status(path, ec));
}

Result<void> write_settings_at(const fs::path& path, const effects::UserSettings& settings) {
  std::string text;
  effects::serialize_user_settings_pretty(text, settings);
  if (auto written = support::write_file_atomically(path, text); !written) {
    return support::fail(Error{ErrorKind::Io, "Failed to write to file: " + written.error().message});
  }
  return {};
}

// Windows opens a device, not a file, for these names in any case and with any extension
// ("con.json", "Lpt1.txt"); trailing spaces before the extension do not help.
bool is_windows_device_name(std::string_view name) {
  // Only the part before the first dot counts, with trailing spaces removed and ASCII letters
  // upper-cased. "Lpt1.txt" becomes "LPT1" and is refused. "COM10" leaves two digits and is
  // allowed, and so is "console", which is neither an exact name nor a COM or LPT prefix.
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') {
    stem.pop_back();
  }
  for (auto& c : stem) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
      stem == "CONOUT$") {
    return true;
  }
  if (!stem.starts_with("COM") && !stem.starts_with("LPT")) {
    return false;
  }
  // COM0-9 and LPT0-9, and with the superscript digits 1-3 (U+00B9, U+00B2, U+00B3), which Windows
  // reserves as well.
  const std::string_view digit = std::string_view(stem).substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

// Checks run in a fixed order and stop at the first failure, so a name with several faults reports
// only the first. The length limit counts bytes, not characters, so a multi-byte UTF-8 name
// reaches kMaxNameBytes sooner.
Result<void> check_name(std::string_view name) {
  if (name.empty()) {
    return support::fail(invalid_name("it is empty"));
  }
  if (name.size() > kMaxNameBytes) {
    return support::fail(invalid_name("it is longer than " + std::to_string(kMaxNameBytes) + " bytes"));
  }
  if (name == "." || name == "..") {
    return support::fail(invalid_name("it names a folder"));
  }
  if (name.find_first_of("/\\") != std::string_view::npos) {
    return support::fail(invalid_name("it contains a path separator"));
  }
  if (has_control_character(name)) {
    return support::fail(invalid_name("it contains a control character"));
  }
  if (name.find_first_of("<>:\"|?*") != std::string_view::npos) {
    return support::fail(invalid_name("it contains a character that file names cannot hold (<>:\"|?*)"));
  }
  if (is_windows_device_name(name)) {
    return support::fail(invalid_name("it is a device name on Windows"));
  }
  return {};
}

Result<void> check_profile_name(std::string_view name) {
  if (auto checked = check_name(name); !checked) {
    return checked;
  }
  constexpr std::string_view kSettings = "settings";
  // The comparison ignores ASCII case by lowering only the name's letters, because kSettings is
  // already lower case. "Settings" and "SETTINGS" are both refused here.
  const bool settings = name.size() == kSettings.size() &&
                        std::equal(name.begin(), name.end(), kSettings.begin(), [](char a, char b) {
                          return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
                        });
  if (settings) {
    return support::fail(invalid_name("it is the settings file's name"));
  }
  // The listings leave out every file whose name holds "settings": such a profile would be saved and
  // never seen again.
  if (name.find(kSettings) != std::string_view::npos) {
    return support::fail(invalid_name("it holds \"settings\", which the profile list leaves out"));
  }
  return {};
}

Result<fs::path> config_file_path(const fs::path& folder, std::string_view name) {
  // The empty name reads ".json", a file of the folder like any other; the writers refuse it first
  // (check_profile_name).
  if (!name.empty()) {
    if (auto checked = check_name(name); !checked) {
      return support::fail(std::move(checked.error()));
    }
  }
  auto file = folder / folders::utf8_path(std::string(name) + ".json");
  std::error_code ec;
  // weakly_canonical resolves links and ".." in the part of the path that exists. A "<name>.json"
  // that is a link into another folder therefore resolves elsewhere and is refused below. The path
  // returned is the unresolved one.
  const auto real_folder = fs::weakly_canonical(folder, ec);
  if (ec) {
    return support::fail(
        Error{ErrorKind::Io, "resolve config folder (" + folders::path_text(folder) + "): " + ec.message()});
  }
  const auto real_file = fs::weakly_canonical(file, ec);
  if (ec) {
    return support::fail(
        Error{ErrorKind::Io, "resolve file (" + folders::path_text(file) + "): " + ec.message()});
  }
  if (real_file.parent_path() != real_folder) {
    return support::fail(invalid_name("its file lies outside the config folder"));
  }
  return file;
}

// The mutex is a single function-local static for the whole process, so it orders only this
// process's callers. It is not recursive: code that holds the lock must not call another function
// here that takes it. read_text_file does not lock, which is why repair_file can call it while
// holding the lock.
std::unique_lock<std::mutex> lock_config_folder() {
  static std::mutex mutex;  // guards the files of the config folder
  return std::unique_lock(mutex);
}

Result<std::string> read_text_file(const fs::path& path) {
  auto text = read_file(path);
  if (!text) {
    const char* step = text.error().opened ? "read file (" : "open file (";
    return support::fail(Error{ErrorKind::Io, step + folders::path_text(path) + "): " + text.error().cause});
  }
  return std::move(*text);
}

Result<ConfigJson> load_config_json(const folders::AppFolders& app, std::string_view name) {
  auto folder = folders::config_dir(app);
  if (!folder) {
    return support::fail(folder_unavailable(folder.error()));
  }
  auto path = config_file_path(*folder, name);
  if (!path) {
    return support::fail(std::move(path.error()));
  }
  // Only the exact, case-sensitive name "settings" gets the settings path. A missing settings file
  // is first written with defaults, under the same lock as the read, so the first read always
  // finds a file.
  const bool settings = name == "settings";
  const auto lock = lock_config_folder();
  if (settings && !exists_no_follow(*path)) {
    if (auto written = write_settings_at(*path, effects::default_user_settings()); !written) {
      return support::fail(std::move(written.error()));
    }
  }
  print_line("File Path seeking:" + quoted_path(*path));
  auto text = read_file(*path);
  if (!text) {
    const auto& failure = text.error();
    // An unopened file is NotFound and a file that was opened but refused is Io. For other names,
    // a missing profile therefore reports NotFound.
    return support::fail(
        Error{failure.opened ? ErrorKind::Io : ErrorKind::NotFound,
              (failure.opened ? "Failed to read file: " : "Failed to open file: ") + failure.cause});
  }
  if (settings) {
    auto read = effects::deserialize_user_settings(*text);
    if (!read) {
      return support::fail(Error{ErrorKind::Parse, "Failed to deserialize JSON: " + read.error().text()});
    }
    return ConfigJson(std::move(*read));
  }
  // Every name other than "settings" is parsed as a bare UiEffect list.
  auto read = effects::deserialize_ui_effects(*text);
  if (!read) {
    return support::fail(Error{ErrorKind::Parse, "Failed to deserialize JSON: " + read.error().text()});
  }
  return ConfigJson(std::move(*read));
}

// The path comes from settings_path, not from a name, so no name check applies.
Result<void> write_settings_file(const folders::AppFolders& app, const effects::UserSettings& settings) {
  auto path = folders::settings_path(app);
  if (!path) {
    return support::fail(folder_unavailable(path.error()));
  }
  const auto lock = lock_config_folder();
  return write_settings_at(*path, settings);
}

Result<void> create_profile(const folders::AppFolders& app, const ProfileV2& profile) {
  auto folder = folders::config_dir(app);
  if (!folder) {
    return support::fail(folder_unavailable(folder.error()));
  }
  if (auto checked = check_profile_name(profile.profile_name); !checked) {
    return support::fail(std::move(checked.error()));
  }
  auto path = config_file_path(*folder, profile.profile_name);
  if (!path) {
    return support::fail(std::move(path.error()));
  }
  // The profile is serialized before the lock is taken, so the lock covers only the existence
  // check and the write. Two creates in this process for the same name cannot both pass that
  // check.
  std::string text;
  serialize_profile_v2_pretty(text, profile);
  const auto lock = lock_config_folder();
  if (exists_no_follow(*path)) {
    return support::fail(Error{ErrorKind::NotUnique, "Title should always be unique"});
  }
  if (auto written = support::write_file_atomically(*path, text); !written) {
    return support::fail(Error{ErrorKind::Io, written.error().message});
  }
  return {};
}

Result<void> delete_profile_file(const folders::AppFolders& app, std::string_view name) {
  auto folder = folders::config_dir(app);
  if (!folder) {
    return support::fail(folder_unavailable(folder.error()));
  }
  if (auto checked = check_profile_name(name); !checked) {
    return support::fail(std::move(checked.error()));
  }
  auto path = config_file_path(*folder, name);
  if (!path) {
    return support::fail(std::move(path.error()));
  }
  const auto lock = lock_config_folder();
  if (!exists_no_follow(*path)) {
    return support::fail(Error{ErrorKind::NotFound, "Unable to delete the profile"});
  }
  std::error_code ec;
  // remove returns false when there was nothing to remove, such as a file deleted after the
  // existence check, and that case is reported as "not removed".
  if (!fs::remove(*path, ec) || ec) {
    return support::fail(Error{ErrorKind::Io, "delete file (" + folders::path_text(*path) +
                                                  "): " + (ec ? ec.message() : std::string("not removed"))});
  }
  return {};
}

// This never fails. A missing path, an unreadable file or text that fails to deserialize all give
// default_user_settings. A failed read leaves text empty before it reaches the deserializer. Only
// the read is under the lock, and parsing happens after it is released.
effects::UserSettings read_user_settings(const folders::AppFolders& app) {
  auto path = folders::settings_path(app);
  if (!path) {
    return effects::default_user_settings();
  }
  std::string text;
  {
    const auto lock = lock_config_folder();
    auto read = read_file(*path);
    if (read) {
      text = std::move(*read);
    }
  }
  auto settings = effects::deserialize_user_settings(text);
  return settings ? std::move(*settings) : effects::default_user_settings();
}

}  // namespace profiles
