#include "support/log.hpp"

#include <regex>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

namespace support {
namespace {

TEST(Logging, LinesCarryLocalTimeLevelAndMessageAndRespectTheLevel) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  auto log = logger("telemetry::provider");
  configure_logging({sink}, "info");
  log->info("Session detected: {}", 1);
  log->debug("hidden");
  configure_logging({sink}, "no-such-level");  // unknown names fall back to "error"
  log->warn("hidden too");
  log->error("shown");
  const std::string text = out.str();
  // Lines end as the system's text files do (CR LF on Windows).
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[info\] Session detected: 1\r?\n)")));
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("[error] shown"), std::string::npos);
}

}  // namespace
}  // namespace support
