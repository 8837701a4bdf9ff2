#pragma once
// Self-update pieces that need no display: the feed document, minisign signatures (checked with
// libsodium) and the staged replacement of the installed program folder. Formats: docs/self-update.md.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// The caps of the two downloads: the feed is one small JSON document, the package the whole program
// folder, gzip'd.
inline constexpr std::uint64_t kMaxFeedBytes = 1024 * 1024;
inline constexpr std::uint64_t kMaxPackageBytes = 256ULL * 1024 * 1024;

// Downloads (GET) through the platform's HTTP client: https, or plain http to a loopback host, never
// an address with user information; 20 s to connect, and a transfer that receives nothing for 60 s
// fails. A reply status other than 2xx fails. Errors read "download (<url>): <cause>"; a longer
// reply than `max_bytes` is "... reply body larger than <max_bytes> bytes", found as soon as the
// cap is passed.

// The whole reply as text.
support::Result<std::string, std::string> download_text(const std::string& url, std::uint64_t max_bytes);

struct DownloadProgress {
  std::function<void(std::optional<std::uint64_t> length)> started;  // once, before the first chunk
  std::function<void(std::size_t bytes)> received;                   // each chunk, once it is written
};

// The reply streamed into `file` (created or truncated) as it arrives; the number of bytes written.
// On failure the file holds what had arrived: the caller removes it.
support::Result<std::uint64_t, std::string> download_file(const std::string& url,
                                                          const std::filesystem::path& file,
                                                          std::uint64_t max_bytes,
                                                          const DownloadProgress& progress = {});

// Replaces `install_folder` by the contents of the gzip'd tar `package`: unpacked into a staging
// folder beside it, checked to hold `required_entry`, then swapped in with one atomic exchange; the
// old contents are removed afterwards. On any failure the installed folder is unchanged.
support::Result<void, std::string> install_update_package(const std::filesystem::path& package,
                                                          const std::filesystem::path& install_folder,
                                                          const std::string& required_entry);

}  // namespace shell::gtk
