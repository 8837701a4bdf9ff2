// The event gate between update workers and the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_files.hpp"
#include "shell/app.hpp"
#include "shell/headless/headless_backend.hpp"
#include "updater/commands.hpp"

namespace updater {
namespace {

TEST(EventGateTest, AnEarlierRunsLateEventsAreDroppedOnceARetryBegunAndNothingAfterShut) {
  testing::TempFolder folder;
  shell::headless::HeadlessBackend backend;
  shell::AppOptions options;
  options.paths = shell::AppPaths{folder.path() / "config", folder.path() / "data"};
  shell::App app(std::move(options), backend);
  std::vector<std::string> seen;
  auto subscription =
      app.events().listen([&seen](const shell::Event& event) -> support::Result<void, shell::EmitError> {
        seen.push_back(event.payload);
        return {};
      });

  EventGate gate(app);
  const auto first = gate.begin_run();
  gate.emit(first, FirmwareUpdaterEvent::error("Timeout"));
  const auto retry = gate.begin_run();
  // The first run's last event, sent after it cleared the running flag, while the retry starts.
  gate.emit(first, FirmwareUpdaterEvent::error(""));
  gate.emit(retry, FirmwareUpdaterEvent::start_update(UpdateTarget::MainMCU));
  gate.shut();
  gate.emit(retry, FirmwareUpdaterEvent::done());
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"type":"Error","payload":"Timeout"})",
                                            R"({"type":"StartUpdate","payload":"MainMCU"})"}));
}

}  // namespace
}  // namespace updater
