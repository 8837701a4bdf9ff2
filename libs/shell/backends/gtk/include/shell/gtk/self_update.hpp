#pragma once
// Self-update pieces that need no display: the feed document, minisign signatures (checked with
// libsodium) and the staged replacement of the installed program folder. Formats: docs/self-update.md.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/context.hpp"
#include "support/result.hpp"

namespace shell::gtk {

// The feed's key for this machine's packages ("linux-x86_64").
std::string update_platform();

struct UpdateRelease {
  Version version;
  std::string notes;
  std::string date;
  std::string url;        // the package
  std::string signature;  // the package's minisign signature file, as text
};

// Reads a feed document and picks the release for `platform`.
support::Result<UpdateRelease, std::string> parse_update_feed(std::string_view json,
                                                              std::string_view platform);

struct MinisignKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> key{};
};

// A minisign public key given as the base64 of its key file (the configured form), as the key file's
// text, or as its bare base64 line.
support::Result<MinisignKey, std::string> parse_minisign_public_key(std::string_view text);

// Checks `file` against a minisign signature file's text (prehashed "ED" and legacy "Ed" signatures;
// the trusted comment's global signature too).
support::Result<void, std::string> verify_minisign(const std::filesystem::path& file,
                                                   std::string_view signature, const MinisignKey& key);

// Replaces `install_folder` by the contents of the gzip'd tar `package`: unpacked into a staging
// folder beside it, checked to hold `required_entry`, then swapped in with one atomic exchange; the
// old contents are removed afterwards. On any failure the installed folder is unchanged.
support::Result<void, std::string> install_update_package(const std::filesystem::path& package,
                                                          const std::filesystem::path& install_folder,
                                                          const std::string& required_entry);

}  // namespace shell::gtk
