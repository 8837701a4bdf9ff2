// Self-update against a loopback feed signed with the minisign tool: a good package installs and the
// program restarts from it; a tampered or truncated one is refused and the installed folder stays.
#include <httplib.h>
#include <sodium.h>

#include <map>
#include <mutex>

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
    // The installed program folder and the new release's files.
    std::filesystem::create_directories(root_ / "app");
    std::ofstream(root_ / "app" / "VERSION") << "1.0.0";
    std::ofstream(root_ / "app" / "shell_gtk_host") << "old";
    std::filesystem::create_directories(root_ / "release");
    std::ofstream(root_ / "release" / "VERSION") << "1.1.0";
    const auto program = root_ / "release" / "shell_gtk_host";
    std::ofstream(program) << "#!/bin/sh\necho \"$@\" > " << quote((root_ / "restarted").string()) << "\n";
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

    server_.Get(R"(/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      const auto found = files_.find(request.path);
      if (found == files_.end()) {
        response.status = 404;
        return;
      }
      response.set_content(found->second, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    server_thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void TearDown() override {
    server_.stop();
    if (server_thread_.joinable()) {
      server_thread_.join();
    }
    GuiTest::TearDown();
  }

  // Serves a feed whose package is `bytes` under the signature of the real package.
  void serve_release(const std::string& bytes) {
    const std::string base = "http://127.0.0.1:" + std::to_string(port_);
    std::lock_guard lock(mutex_);
    files_["/package.tar.gz"] = bytes;
    files_["/latest.json"] =
        nlohmann::json{
            {"version", "1.1.0"},
            {"notes", "Fixes"},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", base + "/package.tar.gz"}, {"signature", signature_}}}}}}
            .dump();
  }

  std::vector<std::string> update_args(const std::string& script) {
    return host_args({"--update-endpoint", "http://127.0.0.1:" + std::to_string(port_) + "/latest.json",
                      "--update-key", public_key_, "--install-folder", (root_ / "app").string(), "--selftest",
                      write("update.js", script).string()});
  }

  std::string package_;
  std::string signature_;
  std::string public_key_;
  httplib::Server server_;
  int port_ = 0;
  std::thread server_thread_;
  std::mutex mutex_;  // guards files_
  std::map<std::string, std::string> files_;
};

const char* const kRefusedScript = R"JS(
  const api = window.__RT__;
  const events = [];
  await api.listen('updater-download', (event) => { events.push(event.payload); });
  const update = await api.invoke('updater.check');
  t.check('update found', update && update.available && update.version === '1.1.0' && update.currentVersion === '1.0.0',
          update);
  let refused = null;
  try { await api.invoke('updater.download_and_install'); } catch (error) { refused = error; }
  t.check('install refused', typeof refused === 'string' && refused.includes('signature'), refused);
  await t.waitFor(() => events.some((e) => e.event === 'Failed'));
  t.check('failure event', events.some((e) => e.event === 'Failed'), events);
)JS";

TEST_F(SelfUpdateTest, TamperedOrTruncatedPackagesAreRefusedWithNothingChanged) {
  auto tampered = package_;
  tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x01);
  for (const auto& bytes : {tampered, package_.substr(0, package_.size() / 2)}) {
    serve_release(bytes);
    auto host = start(update_args(kRefusedScript));
    ASSERT_EQ(host->wait(), 0) << host->summary().dump() << host->errors();
    EXPECT_EQ(read_text(root_ / "app" / "VERSION"), "1.0.0");
    EXPECT_EQ(read_text(root_ / "app" / "shell_gtk_host"), "old");
    EXPECT_FALSE(std::filesystem::exists(root_ / "restarted"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ / "app"),
                            std::filesystem::directory_iterator()),
              2)
        << "no staging leftovers";
  }
}

TEST_F(SelfUpdateTest, AGoodPackageInstallsWithProgressAndTheProgramRestartsFromIt) {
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
  ASSERT_TRUE(poll_for([&] {
    return std::filesystem::exists(root_ / "restarted") ? std::optional<int>(1) : std::nullopt;
  })) << "the new program was started";
  EXPECT_NE(read_text(root_ / "restarted").find("--install-folder"), std::string::npos)
      << "with the same arguments";
}

}  // namespace
}  // namespace shell::gtk::testing
