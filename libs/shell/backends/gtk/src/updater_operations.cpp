// updater.check and updater.download_and_install: the feed over HTTPS (plain http only to
// loopback), progress as "updater-download" events, the minisign check before anything is installed.
// Both downloads are capped (kMaxFeedBytes, kMaxPackageBytes); the package streams to disk.
#include <unistd.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "backend_impl.hpp"
#include "platform/process.hpp"
#include "shell/gtk/self_update.hpp"
#include "support/log.hpp"

namespace shell::gtk {
namespace {

// Failures of these operations carry their text as a JSON string.
CommandResult failure(std::string text) {
  return support::fail(nlohmann::json(std::move(text)));
}

}  // namespace

void GtkBackend::Impl::register_updater_operations() {
  app->register_operation("updater.check", [this](App& owner, const Caller&, const nlohmann::json&) {
    const auto& config = owner.context().updater;
    // Only the first endpoint is consulted; an empty list or an empty first entry is a
    // configuration error.
    if (config.endpoints.empty() || config.endpoints.front().empty()) {
      return failure("updater.check: no update feed is configured");
    }
    auto body = download_text(config.endpoints.front(), kMaxFeedBytes);
    if (!body) {
      return failure("updater.check: " + body.error());
    }
    auto release = parse_update_feed(*body, update_platform());
    if (!release) {
      return failure("updater.check: " + release.error());
    }
    const auto current = owner.context().package.version;
    // No newer release gives a null result. `pending_update` is left as an earlier check set it.
    if (!(release->version > current)) {
      return CommandResult(nlohmann::json());
    }
    {
      // The release goes to the install operation through this shared pointer under `mutex`. A
      // later check replacing it leaves a copy taken by a running install alive.
      std::lock_guard lock(mutex);
      pending_update = std::make_shared<UpdateRelease>(*release);
    }
    return CommandResult(nlohmann::json{{"available", true},
                                        {"version", release->version.to_string()},
                                        {"currentVersion", current.to_string()},
                                        {"date", release->date},
                                        {"body", release->notes}});
  });

  app->register_operation(
      "updater.download_and_install", [this](App& owner, const Caller&, const nlohmann::json&) {
        std::shared_ptr<UpdateRelease> release;
        {
          std::lock_guard lock(mutex);
          release = pending_update;
        }
        // Each failure below is logged, announced as a "Failed" update event and returned as the
        // operation's error.
        const auto fail_install = [this](const std::string& text) {
          support::logger("shell::update")->error("{}", text);
          emit(kUpdateEvent, nlohmann::json{{"event", "Failed"}, {"data", {{"message", text}}}});
          return failure(text);
        };
        if (!release) {
          return fail_install("updater.download_and_install: no update was found by a check");
        }
        auto key = parse_minisign_public_key(owner.context().updater.public_key);
        if (!key) {
          return fail_install("updater.download_and_install: " + key.error());
        }
        const auto folder = install_folder();
        if (folder.empty()) {
          return fail_install("updater.download_and_install: the program's folder is unknown");
        }
        // The package lies beside the program's folder under a hidden per-process name. For
        // example, folder /opt/app and pid 1234 give /opt/.app.package-1234.tar.gz.
        const auto package = folder.parent_path() / ("." + folder.filename().string() + ".package-" +
                                                     std::to_string(::getpid()) + ".tar.gz");
        // The destructor deletes the package on every return path, success included, ignoring
        // errors.
        struct Remove {
          std::filesystem::path path;
          ~Remove() {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
          }
        } remove_package{package};
        std::optional<std::uint64_t> announced;
        DownloadProgress progress;
        // The announced length, possibly absent, is kept for the completeness check below; absent
        // shows as a null contentLength.
        progress.started = [&](std::optional<std::uint64_t> length) {
          announced = length;
          emit(kUpdateEvent,
               nlohmann::json{
                   {"event", "Started"},
                   {"data", {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json()}}}});
        };
        progress.received = [&](std::size_t size) {
          emit(kUpdateEvent, nlohmann::json{{"event", "Progress"}, {"data", {{"chunkLength", size}}}});
        };
        auto received = download_file(release->url, package, kMaxPackageBytes, progress);
        if (!received) {
          return fail_install("updater.download_and_install: " + received.error());
        }
        // The size check only applies when the server announced a length.
        if (announced && *received != *announced) {
          return fail_install("updater.download_and_install: the download is incomplete");
        }
        emit(kUpdateEvent, nlohmann::json{{"event", "Finished"}});
        // "Finished" only means the download ended; the signature is checked afterwards and must
        // pass before anything is installed.
        if (auto verified = verify_minisign(package, release->signature, *key); !verified) {
          return fail_install("updater.download_and_install: " + verified.error());
        }
        if (auto installed = install_update_package(package, folder, program_name()); !installed) {
          return fail_install("updater.download_and_install: " + installed.error());
        }
        emit(kUpdateEvent,
             nlohmann::json{{"event", "Installed"}, {"data", {{"version", release->version.to_string()}}}});
        return CommandResult(nlohmann::json());
      });
}

// Gives an empty path when the running executable is unknown, the executable itself when no folder
// is given, and otherwise the executable's file name inside `install_folder`. For example,
// /tmp/x/app with folder /opt/app gives /opt/app/app.
std::filesystem::path program_as_installed(const std::filesystem::path& install_folder) {
  auto program = platform::current_executable();
  if (!program) {
    return {};
  }
  return install_folder.empty() ? *program : install_folder / program->filename();
}

// Empty when `installed_program` has no parent, which download_and_install reports as an unknown
// folder.
std::filesystem::path GtkBackend::Impl::install_folder() const {
  return installed_program.parent_path();
}

std::string GtkBackend::Impl::program_name() const {
  return installed_program.filename().string();
}

}  // namespace shell::gtk
