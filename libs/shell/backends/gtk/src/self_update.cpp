/*
 * Checks for, fetches, verifies and installs self-updates. A JSON feed becomes an UpdateRelease
 * for one platform key. A minisign public key is decoded into an id and an Ed25519 key. A
 * downloaded package file is checked against the release's signature text, and installation
 * unpacks a package with tar next to the install folder and swaps it in atomically. download_file
 * writes the file that verify_minisign and install_update_package then read by path. HTTP goes
 * through server_models' client.
 */
#include "shell/gtk/self_update.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "server_models/http.hpp"

extern char** environ;

namespace shell::gtk {
namespace {

// Sized to the input length, which always suffices because decoded base64 is shorter. Spaces, tabs
// and line breaks in the input are skipped, and the vector is then cut to the decoded length.
support::Result<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return support::fail(std::string("not base64"));
  }
  out.resize(length);
  return out;
}

// Splits on '\n', drops one trailing '\r' and skips empty lines, so "a\r\n\nb" gives {"a", "b"}.
// The views point into `text`, so the caller's string must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (!line.empty()) {
      lines.push_back(line);
    }
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool init_sodium() {
  // A function-local static: sodium_init runs once, and every later call returns the cached
  // result.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

// The key looked up under the feed's "platforms" object.
std::string update_platform() {
  return "linux-x86_64";
}

support::Result<UpdateRelease, std::string> parse_update_feed(std::string_view json,
                                                              std::string_view platform) {
  // Parsing with exceptions off yields a discarded value on bad JSON, which the object check below
  // rejects.
  const auto feed = nlohmann::json::parse(json, nullptr, false);
  if (!feed.is_object()) {
    return support::fail(std::string("update feed: not a JSON object"));
  }
  if (!feed.contains("version") || !feed["version"].is_string()) {
    return support::fail(std::string("update feed: missing required key version"));
  }
  auto text = feed["version"].get<std::string>();
  // One leading "v" is dropped, so "v1.2.3" is parsed as "1.2.3".
  if (text.starts_with("v")) {
    text.erase(0, 1);
  }
  auto version = Version::parse(text);
  if (!version) {
    return support::fail("update feed (version " + text + "): " + version.error());
  }
  const std::string key(platform);
  if (!feed.contains("platforms") || !feed["platforms"].is_object() || !feed["platforms"].contains(key) ||
      !feed["platforms"][key].is_object()) {
    return support::fail("update feed: no package for " + key);
  }
  const auto& entry = feed["platforms"][key];
  if (!entry.contains("url") || !entry["url"].is_string() || !entry.contains("signature") ||
      !entry["signature"].is_string()) {
    return support::fail("update feed (" + key + "): the package needs url and signature");
  }
  UpdateRelease release;
  release.version = *version;
  // notes and pub_date are optional; when missing or not strings they become empty.
  release.notes = feed.contains("notes") && feed["notes"].is_string() ? feed["notes"].get<std::string>() : "";
  release.date =
      feed.contains("pub_date") && feed["pub_date"].is_string() ? feed["pub_date"].get<std::string>() : "";
  release.url = entry["url"].get<std::string>();
  release.signature = entry["signature"].get<std::string>();
  return release;
}

support::Result<MinisignKey, std::string> parse_minisign_public_key(std::string_view text) {
  std::string key_text(text);
  // The configured form is the base64 of the whole key file.
  if (key_text.find("untrusted comment:") == std::string::npos) {
    if (auto decoded = base64_decode(key_text);
        decoded && std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size())
                           .find("untrusted comment:") != std::string_view::npos) {
      key_text.assign(decoded->begin(), decoded->end());
    }
  }
  // If every line is a comment, the whole text is decoded and fails the size check.
  std::string_view line = key_text;
  for (const auto candidate : lines_of(key_text)) {
    if (!candidate.starts_with("untrusted comment:")) {
      line = candidate;
      break;
    }
  }
  auto bytes = base64_decode(line);
  // 42 bytes split as the 'Ed' algorithm tag, an 8-byte key id at offset 2 and the 32-byte public
  // key at offset 10, matching the copies below.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return support::fail(std::string("update public key: not a minisign public key"));
  }
  MinisignKey key;
  std::memcpy(key.id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

support::Result<void, std::string> verify_minisign(const std::filesystem::path& file,
                                                   std::string_view signature, const MinisignKey& key) {
  if (!init_sodium()) {
    return support::fail(std::string("verify update: libsodium did not start"));
  }
  // Expected lines: the untrusted comment, base64 signature, trusted comment, and base64 global
  // signature over the trusted comment.
  const auto lines = lines_of(signature);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with("trusted comment: ")) {
    return support::fail(std::string("verify update: the signature is not a minisign signature"));
  }
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 bytes split as the 2-byte algorithm, the 8-byte key id and the 64-byte signature read from
  // offset 10. The global signature is a bare 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) {
    return support::fail(std::string("verify update: the signature is not a minisign signature"));
  }
  // "ED" signs the BLAKE2b-512 hash of the file, which is streamed. "Ed" signs the file bytes
  // themselves, which are read whole into memory.
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  if (!prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd')) {
    return support::fail(std::string("verify update: unknown signature algorithm"));
  }
  // The key id is compared before the file is opened, so a foreign signature fails without reading
  // the package.
  if (std::memcmp(sig->data() + 2, key.id.data(), 8) != 0) {
    return support::fail(std::string("verify update: signed with another key"));
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return support::fail("verify update (" + file.string() + "): cannot read the package");
  }
  std::vector<std::uint8_t> message;
  if (prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buffer(1 << 16);
    // The final short read returns false but leaves gcount above zero, so it is still hashed. For
    // example, 100000 bytes hash as 65536 and then 34464.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                static_cast<unsigned long long>(in.gcount()));
    }
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&state, message.data(), message.size());
  } else {
    message.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (crypto_sign_verify_detached(sig->data() + 10, message.data(), message.size(), key.key.data()) != 0) {
    return support::fail(std::string("verify update: the signature does not match the package"));
  }
  // The global signature covers the 64 signature bytes followed by the comment text after its
  // prefix, so neither can be altered separately.
  const auto trusted = lines[2].substr(std::string_view("trusted comment: ").size());
  std::vector<std::uint8_t> signed_comment(sig->begin() + 10, sig->end());
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0) {
    return support::fail(std::string("verify update: the trusted comment's signature does not match"));
  }
  return {};
}

namespace {

server_models::HttpRequest download_request(const std::string& url, std::uint64_t max_bytes) {
  server_models::HttpRequest request;
  request.method = server_models::HttpMethod::Get;
  request.url = url;
  request.connect_timeout = std::chrono::seconds{20};
  request.total_timeout = std::chrono::milliseconds{0};  // a package may take long on a slow line...
  request.stall_timeout = std::chrono::seconds{60};      // ...but not stand still
  request.max_body = max_bytes;
  return request;
}

std::string download_failure(const std::string& url, std::string_view cause) {
  return "download (" + url + "): " + std::string(cause);
}

std::string status_failure(std::uint16_t status) {
  return "the server answered with status " + std::to_string(status);
}

bool success_status(std::uint16_t status) {
  return status >= 200 && status <= 299;
}

}  // namespace

// The whole body is held in memory, capped by max_bytes; a status outside 200–299 fails with the
// status number.
support::Result<std::string, std::string> download_text(const std::string& url, std::uint64_t max_bytes) {
  auto reply = server_models::make_http_client()->send(download_request(url, max_bytes));
  if (!reply) {
    return support::fail(download_failure(url, reply.error().cause));
  }
  if (!success_status(reply->status)) {
    return support::fail(download_failure(url, status_failure(reply->status)));
  }
  return std::move(reply->body);
}

support::Result<std::uint64_t, std::string> download_file(const std::string& url,
                                                          const std::filesystem::path& file,
                                                          std::uint64_t max_bytes,
                                                          const DownloadProgress& progress) {
  // Truncates any existing file, so a failed download leaves a partial file behind, not old
  // contents.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) {
    return support::fail(download_failure(url, "cannot write " + file.string()));
  }
  std::uint16_t status = 0;
  std::uint64_t written = 0;
  bool write_failed = false;
  server_models::HttpBodySink sink;
  // progress.started runs only for a 2xx answer and receives the length when the server gave one.
  sink.begin = [&](std::uint16_t answered, std::optional<std::uint64_t> length) {
    status = answered;
    if (success_status(status) && progress.started) {
      progress.started(length);
    }
  };
  // Returning false refuses the chunk. write_failed separates a disk error from an error status.
  sink.write = [&](std::string_view chunk) {
    if (!success_status(status)) {
      return false;  // an error page is no package
    }
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out) {
      write_failed = true;
      return false;
    }
    written += chunk.size();
    if (progress.received) {
      progress.received(chunk.size());
    }
    return true;
  };
  auto reply = server_models::make_http_client()->send(download_request(url, max_bytes), &sink);
  // Closing flushes buffered data. Testing the stream after it catches a failed flush, but only
  // when the transfer itself succeeded.
  out.close();
  if (write_failed || (reply && !out)) {
    return support::fail(download_failure(url, "cannot write " + file.string()));
  }
  // Checked before the reply's own error, so an error status is reported as that status whatever
  // send returned; status 0 means no answer began.
  if (status != 0 && !success_status(status)) {
    return support::fail(download_failure(url, status_failure(status)));
  }
  if (!reply) {
    return support::fail(download_failure(url, reply.error().cause));
  }
  return written;
}

support::Result<void, std::string> install_update_package(const std::filesystem::path& package,
                                                          const std::filesystem::path& install_folder,
                                                          const std::string& required_entry) {
  std::error_code error;
  const auto target = std::filesystem::absolute(install_folder, error).lexically_normal();
  // Uses a sibling name in the same parent, which the rename below requires. For example, /opt/app
  // with pid 1234 stages in /opt/.app.update-1234.
  const auto staging =
      target.parent_path() / ("." + target.filename().string() + ".update-" + std::to_string(::getpid()));
  // Clears a leftover staging folder from an earlier run with the same pid.
  std::filesystem::remove_all(staging, error);
  if (!std::filesystem::create_directory(staging, error)) {
    return support::fail("install update (" + staging.string() + "): " + error.message());
  }
  const auto cleanup = [&] {
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
  };
  // --no-same-owner makes the unpacked files belong to the running user rather than the owners
  // recorded in the archive.
  std::vector<std::string> argv{"tar", "-xzf", package.string(), "-C", staging.string(), "--no-same-owner"};
  std::vector<char*> args;
  for (auto& arg : argv) {
    args.push_back(arg.data());
  }
  args.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // tar's standard streams go to /dev/null so its output never reaches this program's terminal or
  // logs.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawnp(&pid, "tar", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // A failed spawn, a failed wait, a signal, or a nonzero exit all count as an unpack failure.
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    cleanup();
    return support::fail(std::string("install update: the package does not unpack"));
  }
  // Guards against swapping in an archive that lacks the program's required entry.
  if (!std::filesystem::exists(staging / required_entry, error)) {
    cleanup();
    return support::fail("install update: the package has no " + required_entry);
  }
  // One atomic exchange: at every moment the installed path holds a complete program.
  if (::syscall(SYS_renameat2, AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(),
                2 /* RENAME_EXCHANGE */) != 0) {
    // errno is saved first because cleanup's filesystem calls may overwrite it. The exchange needs
    // both paths to exist, so a missing install folder fails here.
    const int cause = errno;
    cleanup();
    return support::fail("install update (" + target.string() + "): " + std::strerror(cause));
  }
  cleanup();  // now the old contents
  return {};
}

}  // namespace shell::gtk
