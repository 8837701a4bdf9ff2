// The update worker's events over whole runs, against the board simulator and a loopback backend.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/testing/board_simulator.hpp"
#include "fake_backend/fake_backend.hpp"
#include "image_files.hpp"
#include "server_models/client.hpp"
#include "updater/worker.hpp"

namespace updater {
namespace {

using namespace std::chrono_literals;

class WorkerTest : public ::testing::Test {
 protected:
  void start(std::uint8_t board_type) {
    auto model = board::testing::default_board(board_type);
    model.restart_duration = 150ms;
    simulator_ = std::make_unique<board::testing::BoardSimulator>(model);
    backend_.script(std::string(server_models::kUpdateInitiatePath),
                    fake_backend::Reply{200, R"({"tracking_id":7})"});
    backend_.script(std::string(server_models::kUpdateStatusPath), fake_backend::Reply{200, "{}"});
    env_.transport = simulator_.get();
    env_.open_limit = 5s;
    env_.diagnostics.out = [](std::string_view) {};
    env_.diagnostics.err = [](std::string_view) {};
  }

  std::vector<std::string> run(std::uint8_t board_type, const UpdaterOptions& images) {
    std::vector<std::string> events;
    WorkerInput input;
    input.emit = [&](const FirmwareUpdaterEvent& event) {
      // The flag is clear by the time the run's last event goes out.
      if (event.type == FirmwareUpdaterEvent::Type::Done) {
        EXPECT_FALSE(running_->load());
      }
      events.push_back(to_json(event).dump());
    };
    input.board_type = board_type;
    input.images = images;
    input.images.server_url = backend_.url();
    running_->store(true);
    input.running = running_;
    run_update_worker(std::move(input), env_);
    EXPECT_FALSE(running_->load());
    return events;
  }

  testing::TempFolder folder_;
  fake_backend::FakeBackend backend_;
  std::unique_ptr<board::testing::BoardSimulator> simulator_;
  ProtocolEnv env_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(WorkerTest, Type7InstallsMainBackupAndFpgaInOrder) {
  start(7);
  UpdaterOptions images;
  images.qvx_fpga =
      folder_.write("fpga.bin", testing::image_bytes({.flags = 0x01, .major = 2, .minor = 1, .size = 200}));
  images.qvx_mcu = folder_.write("mcu.bin", testing::image_bytes({.flags = 0x02, .size = 1100}));
  images.qvx_mcu_bk = folder_.write("bk.bin", testing::image_bytes({.flags = 0x06, .size = 700}));
  images.vz_mcu = folder_.path() / "never-read.bin";
  EXPECT_EQ(run(7, images),
            (std::vector<std::string>{
                R"({"type":"StartUpdate","payload":"MainMCU"})", R"({"type":"Progress","payload":33})",
                R"({"type":"Progress","payload":67})", R"({"type":"Progress","payload":100})",
                R"({"type":"UpdateFinished","payload":"MainMCU"})",
                R"({"type":"StartUpdate","payload":"BackMCU"})", R"({"type":"Progress","payload":50})",
                R"({"type":"Progress","payload":100})", R"({"type":"UpdateFinished","payload":"BackMCU"})",
                R"({"type":"StartUpdate","payload":"Fpga"})", R"({"type":"Progress","payload":100})",
                R"({"type":"UpdateFinished","payload":"Fpga"})", R"({"type":"Done"})"}));
  EXPECT_EQ(simulator_->transfers().size(), 3u);
  EXPECT_EQ(backend_.requests(server_models::kUpdateStatusPath).size(), 3u);
}

TEST_F(WorkerTest, Type6InstallsMainThenBackup) {
  start(6);
  UpdaterOptions images;
  images.vz_mcu = folder_.write("mcu.bin", testing::image_bytes({.flags = 0x02, .target = 6, .size = 300}));
  images.vz_mcu_bk = folder_.write("bk.bin", testing::image_bytes({.flags = 0x06, .target = 6, .size = 300}));
  images.qvx_mcu = folder_.path() / "never-read.bin";
  EXPECT_EQ(run(6, images),
            (std::vector<std::string>{
                R"({"type":"StartUpdate","payload":"MainMCU"})", R"({"type":"Progress","payload":100})",
                R"({"type":"UpdateFinished","payload":"MainMCU"})",
                R"({"type":"StartUpdate","payload":"BackMCU"})", R"({"type":"Progress","payload":100})",
                R"({"type":"UpdateFinished","payload":"BackMCU"})", R"({"type":"Done"})"}));
}

TEST_F(WorkerTest, FailuresEndTheRunWithAnEmptyError) {
  start(7);
  const auto good = folder_.write("good.bin", testing::image_bytes({.size = 100}));
  const auto unknown = folder_.write("unknown.bin", testing::image_bytes({.flags = 0x00}));
  const auto mismatch = folder_.write("xqt.bin", testing::image_bytes({.target = 6, .size = 100}));
  struct Case {
    const char* name;
    std::uint8_t board_type;
    UpdaterOptions images;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"unknown board type",
       0,
       {.qvx_mcu = good},
       {R"({"type":"Error","payload":""})", R"({"type":"Done"})"}},
      {"no image for the family", 7, {.vz_mcu = good}, {R"({"type":"Done"})"}},
      {"missing file, later images untried",
       7,
       {.qvx_mcu = folder_.path() / "missing.bin", .qvx_mcu_bk = good},
       {R"({"type":"Error","payload":""})"}},
      {"image type unknown", 7, {.qvx_mcu = unknown}, {R"({"type":"Error","payload":""})"}},
      {"image for another board",
       7,
       {.qvx_mcu = mismatch},
       {R"({"type":"StartUpdate","payload":"MainMCU"})",
        R"({"type":"Error","payload":"firmware not for this board : firmware target device pcb revision: 6, target pcb revision 7"})",
        R"({"type":"Error","payload":""})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.board_type, c.images), c.events);
  }
  EXPECT_TRUE(simulator_->transfers().empty());
}

TEST(ImageTargetVersion, ReadsTheHeaderVersion) {
  testing::TempFolder folder;
  EXPECT_EQ(image_target_version(
                folder.write("a.bin", testing::image_bytes({.major = 4, .minor = 0, .build = 12}))),
            "4.0.12");
  auto short_file = testing::image_bytes({});
  short_file.resize(31);
  EXPECT_EQ(image_target_version(folder.write("short.bin", short_file)).error(), "invalid file");
  EXPECT_FALSE(image_target_version(folder.path() / "missing.bin"));
}

}  // namespace
}  // namespace updater
