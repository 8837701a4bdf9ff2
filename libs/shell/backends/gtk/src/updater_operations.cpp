// updater.check and updater.download_and_install: the feed over HTTPS (plain http only to
// loopback), progress as "updater-download" events, the minisign check before anything is installed.
#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "backend_impl.hpp"
#include "platform/process.hpp"
#include "shell/gtk/self_update.hpp"
#include "support/log.hpp"

namespace shell::gtk {
namespace {

CommandResult failure(std::string text) {
  return support::fail(nlohmann::json(std::move(text)));
}

bool allowed_address(const std::string& url) {
  if (url.starts_with("https://")) {
    return true;
  }
  for (const char* loopback : {"http://127.0.0.1:", "http://127.0.0.1/",
                               "http://localhost:", "http://localhost/", "http://[::1]:"}) {
    if (url.starts_with(loopback)) {
      return true;
    }
  }
  return false;
}

struct Transfer {
  std::function<bool(const char*, std::size_t)> sink;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  return transfer->sink(data, size * count) ? size * count : 0;
}

// GET `url`; `started` gets the announced length (or -1) before the first chunk.
support::Result<void, std::string> http_get(const std::string& url,
                                            const std::function<void(long long)>& started,
                                            const std::function<bool(const char*, std::size_t)>& chunk) {
  if (!allowed_address(url)) {
    return support::fail("download (" + url +
                         "): only https addresses (or http to this machine) are allowed");
  }
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    return support::fail(std::string("download: curl did not start"));
  }
  bool announced = false;
  Transfer transfer{[&](const char* data, std::size_t size) {
    if (!announced) {
      announced = true;
      curl_off_t length = -1;
      curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      started(static_cast<long long>(length));
    }
    return chunk(data, size);
  }};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    return support::fail("download (" + url + "): " + curl_easy_strerror(code));
  }
  if (!announced) {
    started(0);
  }
  return {};
}

}  // namespace

void GtkBackend::Impl::register_updater_operations() {
  app->register_operation("updater.check", [this](App& owner, const Caller&, const nlohmann::json&) {
    const auto& config = owner.context().updater;
    if (config.endpoints.empty() || config.endpoints.front().empty()) {
      return failure("updater.check: no update feed is configured");
    }
    std::string body;
    auto fetched = http_get(
        config.endpoints.front(), [](long long) {},
        [&](const char* data, std::size_t size) {
          body.append(data, size);
          return body.size() < 1024 * 1024;
        });
    if (!fetched) {
      return failure("updater.check: " + fetched.error());
    }
    auto release = parse_update_feed(body, update_platform());
    if (!release) {
      return failure("updater.check: " + release.error());
    }
    const auto current = owner.context().package.version;
    if (!(release->version > current)) {
      return CommandResult(nlohmann::json());
    }
    {
      std::lock_guard lock(mutex);
      pending_update = std::make_shared<UpdateRelease>(*release);
    }
    return CommandResult(nlohmann::json{{"available", true},
                                        {"version", release->version.to_string()},
                                        {"currentVersion", current.to_string()},
                                        {"date", release->date},
                                        {"body", release->notes}});
  });

  app->register_operation("updater.download_and_install", [this](App& owner, const Caller&,
                                                                 const nlohmann::json&) {
    std::shared_ptr<UpdateRelease> release;
    {
      std::lock_guard lock(mutex);
      release = pending_update;
    }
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
    const auto package = folder.parent_path() / ("." + folder.filename().string() + ".package-" +
                                                 std::to_string(::getpid()) + ".tar.gz");
    struct Remove {
      std::filesystem::path path;
      ~Remove() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
      }
    } remove_package{package};
    std::ofstream out(package, std::ios::binary | std::ios::trunc);
    long long announced = -1;
    long long received = 0;
    auto fetched = http_get(
        release->url,
        [&](long long length) {
          announced = length;
          emit(kUpdateEvent,
               nlohmann::json{
                   {"event", "Started"},
                   {"data", {{"contentLength", length >= 0 ? nlohmann::json(length) : nlohmann::json()}}}});
        },
        [&](const char* data, std::size_t size) {
          out.write(data, static_cast<std::streamsize>(size));
          received += static_cast<long long>(size);
          emit(kUpdateEvent, nlohmann::json{{"event", "Progress"}, {"data", {{"chunkLength", size}}}});
          return static_cast<bool>(out);
        });
    out.close();
    if (!fetched) {
      return fail_install("updater.download_and_install: " + fetched.error());
    }
    if (!out || (announced >= 0 && received != announced)) {
      return fail_install("updater.download_and_install: the download is incomplete");
    }
    emit(kUpdateEvent, nlohmann::json{{"event", "Finished"}});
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

std::filesystem::path GtkBackend::Impl::install_folder() const {
  if (!options.install_folder.empty()) {
    return options.install_folder;
  }
  auto program = platform::current_executable();
  return program ? program->parent_path() : std::filesystem::path();
}

std::string GtkBackend::Impl::program_name() const {
  auto program = platform::current_executable();
  return program ? program->filename().string() : std::string();
}

}  // namespace shell::gtk
