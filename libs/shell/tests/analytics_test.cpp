/*
 * Tests Analytics through a sink that records every event it is sent and counts flushes. One test
 * checks that tracking with no sink does nothing and does not fail, and that events sent after
 * set_sink arrive with an empty properties object. The other checks the panic report format and
 * scrub_private_text.
 */
#include "shell/analytics.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace shell {
namespace {

class RecordingSink final : public AnalyticsSink {
 public:
  // The mutex guards sent in case events arrive on other threads; flushes is a plain counter.
  void send(std::string_view event, const nlohmann::json& properties) override {
    std::lock_guard lock(mutex);
    sent.emplace_back(std::string(event), properties);
  }
  void flush() override { ++flushes; }
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> sent;
  int flushes = 0;
};

TEST(AnalyticsTest, WithoutASinkNothingIsSent) {
  Analytics analytics;
  EXPECT_FALSE(analytics.enabled());
  analytics.track("app_started");  // no effect, no failure
  analytics.flush();
  auto sink = std::make_shared<RecordingSink>();
  analytics.set_sink(sink);
  analytics.track("app_started");
  analytics.flush();
  ASSERT_EQ(sink->sent.size(), 1u);
  EXPECT_EQ(sink->sent[0].second, nlohmann::json::object());
  EXPECT_EQ(sink->flushes, 1);
}

TEST(AnalyticsTest, PanicReportsCarryNoPathsOrUserNames) {
  auto sink = std::make_shared<RecordingSink>();
  Analytics analytics(sink);
  // The info field is the message followed by the source file name and line in parentheses,
  // without folders. With no location, the parentheses are empty.
  report_panic(analytics, "index out of range", std::source_location::current());
  ASSERT_EQ(sink->sent.size(), 1u);
  EXPECT_EQ(sink->sent[0].first, "panic");
  const auto info = sink->sent[0].second.at("info").get<std::string>();
  EXPECT_TRUE(info.starts_with("index out of range (analytics_test.cpp:")) << info;
  EXPECT_TRUE(info.ends_with(")")) << info;
  EXPECT_EQ(panic_info("boom", std::nullopt), "boom ()");

  struct Case {
    const char* text;
    const char* scrubbed;
  };
  // Each case passes the home folder and the user name. Paths under the home folder keep only
  // their file name, as does a Windows user-folder path. A bare user name becomes <user>, a file
  // URL loses its path, and a slash that is not part of a path stays.
  const Case cases[] = {
      {"open (/home/alice/Documents/x.json): denied", "open (x.json): denied"},
      {"cannot read C:\\Users\\alice\\AppData\\a.log", "cannot read a.log"},
      {"user alice failed", "user <user> failed"},
      {"file:///home/alice/x", "file:x"},
      {"ratio 1/2 kept", "ratio 1/2 kept"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scrub_private_text(c.text, "/home/alice", "alice"), c.scrubbed) << c.text;
  }
}

}  // namespace
}  // namespace shell
