// The self-update's downloads against a real HTTP server on loopback (tools/fake-backend): the package
// streams into its file with progress, and what must not be taken is refused with a clear text:
// replies over the cap (without end, or announced), error statuses, addresses with user information.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fake_backend/fake_backend.hpp"
#include "shell/gtk/self_update.hpp"

namespace shell::gtk {
namespace {

using fake_backend::FakeBackend;
using fake_backend::Reply;

// Each test gets its own folder from mkdtemp, and TearDown removes it with all its contents,
// ignoring any error. The loopback server lives as long as the fixture.
class SelfUpdateDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "self-update-download-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::filesystem::path folder_;
  FakeBackend server_;
};

// The test checks the same length four ways: the returned count, the length given to started, the
// sum of every received call, and the size of the file on disk. All four must equal the
// 300000-byte body.
TEST_F(SelfUpdateDownload, APackageStreamsIntoItsFileWithItsLengthAndEveryChunk) {
  const std::string package(300'000, 'p');
  server_.script("/package.tar.gz", Reply{200, package, {}, "application/octet-stream"});
  std::optional<std::uint64_t> announced;
  std::uint64_t reported = 0;
  DownloadProgress progress;
  progress.started = [&](std::optional<std::uint64_t> length) { announced = length; };
  progress.received = [&](std::size_t bytes) { reported += bytes; };
  const auto file = folder_ / "package.tar.gz";
  const auto written = download_file(server_.url() + "/package.tar.gz", file, kMaxPackageBytes, progress);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, package.size());
  EXPECT_EQ(announced, std::optional<std::uint64_t>(package.size()));
  EXPECT_EQ(reported, package.size());
  EXPECT_EQ(std::filesystem::file_size(file), package.size());
}

struct RefusedCase {
  const char* name;
  Reply reply;
  const char* address_prefix;  // what comes before the server's host and port
  const char* cause;
  bool asked;  // the server was asked at all
};

TEST_F(SelfUpdateDownload, WhatMustNotBeTakenIsRefusedWithItsCause) {
  const std::uint64_t cap = 100'000;
  // The cap of 100000 appears in each cause text. The announced length 2ULL << 30 (2147483648
  // bytes) is far over the cap, so that reply must be refused before anything reaches progress.
  const RefusedCase cases[] = {
      {"endless body", Reply{200, "", {}, "application/octet-stream", true}, "http://",
       "reply body larger than 100000 bytes", true},
      {"announced length over the cap", Reply{200, "", {}, "application/octet-stream", false, 2ULL << 30},
       "http://", "reply body larger than 100000 bytes", true},
      {"error status", Reply{404, "not here", {}, "text/plain"}, "http://",
       "the server answered with status 404", true},
      {"user information", Reply{200, "package", {}, "application/octet-stream"}, "http://127.0.0.1:@",
       "user information is not allowed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests are cleared first, so the asked check below sees only this case's traffic.
    server_.clear_requests();
    server_.script("/package.tar.gz", c.reply);
    const auto url =
        c.address_prefix + server_.url().substr(std::string("http://").size()) + "/package.tar.gz";
    bool started = false;
    DownloadProgress progress;
    progress.started = [&](std::optional<std::uint64_t>) { started = true; };
    const auto file = folder_ / "package.tar.gz";
    const auto written = download_file(url, file, cap, progress);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "download (" + url + "): " + c.cause);
    // A refused download may leave a partial file behind, but that file must never exceed the cap.
    EXPECT_LE(std::filesystem::file_size(file), cap);
    // An endless body has no announced length, so started may already have fired before the cap
    // was hit.
    if (std::string_view(c.name) != "endless body") {
      EXPECT_FALSE(started) << "nothing of it was taken as the package";
    }
    EXPECT_EQ(!server_.requests().empty(), c.asked);
  }
}

TEST_F(SelfUpdateDownload, TheFeedIsReadWholeUpToItsCap) {
  server_.script("/latest.json", Reply{200, R"({"version":"1.1.0"})"});
  const auto feed = download_text(server_.url() + "/latest.json", kMaxFeedBytes);
  ASSERT_TRUE(feed) << feed.error();
  EXPECT_EQ(*feed, R"({"version":"1.1.0"})");

  // The same scripted reply now streams without end, and the feed's cap shows in the error as
  // 1048576 bytes.
  server_.script("/latest.json", Reply{200, "", {}, "application/json", true});
  const auto endless = download_text(server_.url() + "/latest.json", kMaxFeedBytes);
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(),
            "download (" + server_.url() + "/latest.json): reply body larger than 1048576 bytes");
}

}  // namespace
}  // namespace shell::gtk
