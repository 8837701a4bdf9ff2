// Self-update against a loopback feed signed with the minisign tool, run by a copy of the host
// installed in a folder of its own: a good package replaces that folder and the program restarts into
// the new version; a tampered or truncated package, or one whose address names user information, is
// refused and the installed folder stays.
#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <sstream>

#include "gui_fixture.hpp"

namespace shell::gtk::testing {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

class SelfUpdateTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // The installed program folder: the host itself (linked, or copied across file systems) and its
    // version. The new release: a program that tells where it runs from, its version and arguments.
    std::filesystem::create_directories(root_ / "app");
    std::ofstream(root_ / "app" / "VERSION") << "1.0.0";
    std::error_code linked;
    std::filesystem::create_hard_link(SHELL_GTK_HOST, installed_program(), linked);
    if (linked) {
      std::filesystem::copy_file(SHELL_GTK_HOST, installed_program());
    }
    std::filesystem::create_directories(root_ / "release");
    std::ofstream(root_ / "release" / "VERSION") << "1.1.0";
    const auto program = root_ / "release" / "shell_gtk_host";
    std::ofstream(program)
        << "#!/bin/sh\n{ echo \"$0\"; cat \"$(dirname \"$0\")/VERSION\"; echo; echo \"$@\"; } > "
        << quote((root_ / "restarted").string()) << "\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    ASSERT_EQ(sh("tar -czf " + quote((root_ / "package.tar.gz").string()) + " -C " +
                 quote((root_ / "release").string()) + " .")
                  .code,
              0);
    ASSERT_EQ(sh("cd " + quote(root_.string()) + " && minisign -G -W -p key.pub -s key.sec </dev/null && " +
                 "minisign -S -s key.sec -m package.tar.gz </dev/null")
                  .code,
              0);
    package_ = read_text(root_ / "package.tar.gz");
    signature_ = read_text(root_ / "package.tar.gz.minisig");
    public_key_ = base64(read_text(root_ / "key.pub"));

    // The same files on two loopback addresses: an address that names 127.0.0.1 as user information
    // before the host 127.0.0.2 reaches the second.
    for (auto& server : servers_) {
      server.Get(R"(/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        const auto found = files_.find(request.path);
        if (found == files_.end()) {
          response.status = 404;
          return;
        }
        response.set_content(found->second, "application/octet-stream");
      });
    }
    port_ = servers_[0].bind_to_any_port("127.0.0.1");
    other_port_ = servers_[1].bind_to_any_port("127.0.0.2");
    ASSERT_GT(other_port_, 0);
    for (auto& server : servers_) {
      server_threads_.emplace_back([&server] { server.listen_after_bind(); });
    }
  }
  void TearDown() override {
    for (auto& server : servers_) {
      server.stop();
    }
    for (auto& thread : server_threads_) {
      thread.join();
    }
    GuiTest::TearDown();
  }

  [[nodiscard]] std::filesystem::path installed_program() const { return root_ / "app" / "shell_gtk_host"; }

  // Serves a feed whose package is `bytes`, under the signature of the real package, at `package_url`
  // (default: this server's).
  void serve_release(const std::string& bytes, std::string package_url = {}) {
    if (package_url.empty()) {
      package_url = "http://127.0.0.1:" + std::to_string(port_) + "/package.tar.gz";
    }
    std::lock_guard lock(mutex_);
    files_["/package.tar.gz"] = bytes;
    files_["/latest.json"] =
        nlohmann::json{{"version", "1.1.0"},
                       {"notes", "Fixes"},
                       {"pub_date", "2026-12-01T00:00:00Z"},
                       {"platforms", {{"linux-x86_64", {{"url", package_url}, {"signature", signature_}}}}}}
            .dump();
  }

  // The installed copy of the host, started as a user starts it.
  std::vector<std::string> update_args(const std::string& script) {
    auto argv = host_args({"--update-endpoint", "http://127.0.0.1:" + std::to_string(port_) + "/latest.json",
                           "--update-key", public_key_, "--selftest", write("update.js", script).string()});
    argv[0] = installed_program().string();
    return argv;
  }

  std::string package_;
  std::string signature_;
  std::string public_key_;
  std::array<httplib::Server, 2> servers_;  // on 127.0.0.1 and 127.0.0.2
  int port_ = 0;
  int other_port_ = 0;
  std::vector<std::thread> server_threads_;
  std::mutex mutex_;  // guards files_
  std::map<std::string, std::string> files_;
};

// The page's check finds the release; its installation is refused with a reason holding `reason`.
std::string refused_script(const std::string& reason) {
  return R"JS(
    const api = window.__RT__;
    const events = [];
    await api.listen('updater-download', (event) => { events.push(event.payload); });
    const update = await api.invoke('updater.check');
    t.check('update found', update && update.available && update.version === '1.1.0' && update.currentVersion === '1.0.0',
            update);
    let refused = null;
    try { await api.invoke('updater.download_and_install'); } catch (error) { refused = error; }
    t.check('install refused', typeof refused === 'string' && refused.includes()JS" +
         nlohmann::json(reason).dump() + R"JS(), refused);
    await t.waitFor(() => events.some((e) => e.event === 'Failed'));
    t.check('failure event', events.some((e) => e.event === 'Failed'), events);
  )JS";
}

TEST_F(SelfUpdateTest, TamperedTruncatedOrMisaddressedPackagesAreRefusedWithNothingChanged) {
  auto tampered = package_;
  tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x01);
  const auto installed = read_text(installed_program());
  struct Case {
    std::string bytes;
    std::string package_url;
    std::string reason;
  };
  const Case cases[] = {
      {tampered, {}, "signature"},
      {package_.substr(0, package_.size() / 2), {}, "signature"},
      // The genuine package, but on another host than the address seems to name.
      {package_, "http://127.0.0.1:@127.0.0.2:" + std::to_string(other_port_) + "/package.tar.gz",
       "user information is not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    serve_release(c.bytes, c.package_url);
    auto host = start(update_args(refused_script(c.reason)));
    ASSERT_EQ(host->wait(), 0) << host->summary().dump() << host->errors();
    EXPECT_EQ(read_text(root_ / "app" / "VERSION"), "1.0.0");
    EXPECT_TRUE(read_text(installed_program()) == installed) << "the installed program is unchanged";
    EXPECT_FALSE(std::filesystem::exists(root_ / "restarted"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ / "app"),
                            std::filesystem::directory_iterator()),
              2)
        << "no staging leftovers";
  }
}

TEST_F(SelfUpdateTest, AGoodPackageInstallsWithProgressAndTheProgramRestartsIntoTheNewVersion) {
  serve_release(package_);
  auto host = start(update_args(R"JS(
    const api = window.__RT__;
    const events = [];
    await api.listen('updater-download', (event) => { events.push(event.payload); });
    const update = await api.invoke('updater.check');
    t.check('update found', update && update.version === '1.1.0', update);
    await api.invoke('updater.download_and_install');
    await t.waitFor(() => events.some((e) => e.event === 'Installed'));
    const started = events.find((e) => e.event === 'Started');
    const received = events.filter((e) => e.event === 'Progress').reduce((sum, e) => sum + e.data.chunkLength, 0);
    t.check('length announced and received', started && started.data.contentLength > 0 &&
            received === started.data.contentLength, {started, received});
    t.check('finished', events.some((e) => e.event === 'Finished'), events);
    await api.invoke('process.restart');
  )JS"));
  ASSERT_EQ(host->wait(), 0) << host->errors();
  EXPECT_EQ(read_text(root_ / "app" / "VERSION"), "1.1.0");
  // The restarted program writes its path, its folder's version and its arguments.
  ASSERT_TRUE(poll_for([&]() -> std::optional<std::string> {
    const auto text = read_text(root_ / "restarted");
    return std::count(text.begin(), text.end(), '\n') >= 3 ? std::optional(text) : std::nullopt;
  })) << "the new program was started";
  std::istringstream restarted(read_text(root_ / "restarted"));
  std::string path;
  std::string version;
  std::string arguments;
  std::getline(restarted, path);
  std::getline(restarted, version);
  std::getline(restarted, arguments);
  EXPECT_EQ(path, installed_program().string());
  EXPECT_EQ(version, "1.1.0");
  EXPECT_NE(arguments.find("--update-endpoint"), std::string::npos)
      << "with the same arguments: " << arguments;
}

}  // namespace
}  // namespace shell::gtk::testing
