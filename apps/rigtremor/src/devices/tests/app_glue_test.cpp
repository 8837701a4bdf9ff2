// The services as a running application uses them: its stores, events, settings and exit request.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "board/testing/board_simulator.hpp"
#include "devices/connection_service.hpp"
#include "devices/firmware_check.hpp"
#include "devices_test_support.hpp"
#include "fake_backend/fake_backend.hpp"
#include "server_models/client.hpp"
#include "shell/app.hpp"
#include "shell/headless/headless_backend.hpp"

namespace devices {
namespace {

// Points the backend URL variable at the fake backend before the App exists, so that
// BackendSettings::from_environment in the make_ and start_ functions reaches it.
class AppGlueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(server_models::kBackendUrlVariable, backend_.url().c_str(), 1);
    shell::AppOptions options;
    options.context.product_name = "Test";
    options.context.identifier = "com.example.devices";
    options.context.package.version = shell::Version{0, 10, 2};
    // Stores write under the data folder, which is why the test below looks there for the attempts
    // file.
    options.paths = {folder_.path() / "config", folder_.path() / "data"};
    std::filesystem::create_directories(options.paths.data);
    app_ = std::make_unique<shell::App>(std::move(options), shell_backend_);
  }
  void TearDown() override {
    // The app is destroyed before the variable is removed.
    app_.reset();
    ::unsetenv(server_models::kBackendUrlVariable);
  }

  fake_backend::FakeBackend backend_;
  test::TempFolder folder_;
  shell::headless::HeadlessBackend shell_backend_;
  std::unique_ptr<shell::App> app_;
};

TEST_F(AppGlueTest, StartedUpdaterEndsTheApplicationWithCodeZero) {
  // A 200 reply to the permission request lets the check go on past NotPermitted.
  backend_.script(std::string(server_models::kUpdatePermissionPath), fake_backend::Reply{200, "{}"});
  const auto resources = folder_.path() / "resources";
  for (const auto& row : kFirmwareImageTable) {
    std::filesystem::create_directories((resources / row.file).parent_path());
    // Every table row gets the same 32-byte header, differing only in its version byte.
    std::vector<char> header(32, 0);
    const unsigned char magic[4] = {0xFE, 0xCA, 0xAD, 0xDE};
    std::copy(std::begin(magic), std::end(magic), header.begin());
    header[12] = 9;  // version 9.0.0
    std::ofstream(resources / row.file, std::ios::binary).write(header.data(), 32);
  }
  const auto record = folder_.path() / "updater-ran";
  // The updater is a shell script that creates a record file, so the test can see that the spawned
  // program really ran.
  std::ofstream(resources / kUpdaterProgram) << "#!/bin/sh\ntouch " << record.string() << "\n";
  ::chmod((resources / kUpdaterProgram).c_str(), 0755);

  board::testing::BoardSimulator simulator(board::testing::default_board(7));
  auto check = make_firmware_check(*app_, folder_resolver(resources), &simulator);
  FirmwareCheckOutcome outcome = FirmwareCheckOutcome::AlreadyChecked;
  std::jthread worker;
  // check.run ends in request_exit(0), which makes app_->run return code 0.
  const int code = app_->run([&](shell::App&) { worker = std::jthread([&] { outcome = check.run(); }); },
                             [](shell::App&, shell::RunEvent&) {});
  worker.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(outcome, FirmwareCheckOutcome::UpdaterStarted);
  // Polls for up to 2000 × 10 ms = 20 s, because the updater runs detached and may finish after
  // run returns.
  for (int i = 0; i < 2000 && !std::filesystem::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  EXPECT_TRUE(std::filesystem::exists(record));
  // The attempts file shows the attempt was saved after a successful spawn.
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / "data" / kUpdateAttemptsFile));
}

TEST_F(AppGlueTest, ConnectionServiceRunsUntilStoppedAndStoresInTheAppsHistory) {
  backend_.script(std::string(server_models::kConnectionLogPath), fake_backend::Reply{200, R"({"id":3})"});
  board::testing::BoardSimulator simulator(board::testing::default_board(6));
  shell_backend_.listen_events(app_->events());
  // The stop token of this jthread is the one that ends run_board_connection_service's wait and so
  // destroys the service.
  std::jthread task([&](std::stop_token stop) { run_board_connection_service(*app_, stop, &simulator); });
  ASSERT_TRUE(backend_.wait_for_requests(1));
  // The software version comes from the package version set in SetUp.
  EXPECT_NE(backend_.requests()[0].body.find(R"("software_version":"0.10.2")"), std::string::npos);
  ASSERT_TRUE(shell_backend_.wait_for_events(kIsConnectedEvent, 1));
  EXPECT_EQ(shell_backend_.events_named(kIsConnectedEvent)[0].payload, "true");
  task.request_stop();
  task.join();
  const auto history = connection_history_store(*app_);
  ASSERT_TRUE(history);
  // The history entry is stored under the upper-case hex form of the board key.
  EXPECT_TRUE((*history)->has(board::hex_upper(simulator.model().board_key)));
}

}  // namespace
}  // namespace devices
