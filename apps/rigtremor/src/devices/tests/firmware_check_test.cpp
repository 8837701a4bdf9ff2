// The firmware check over the board simulator, with images in a temporary resource folder, a
// loopback backend and a stub updater.
#include "devices/firmware_check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "board/reports.hpp"
#include "board/testing/board_simulator.hpp"
#include "devices_test_support.hpp"
#include "fake_backend/fake_backend.hpp"
#include "server_models/client.hpp"

namespace devices {
namespace {

using board::FirmwareVersion;
using board::testing::BoardModel;
using board::testing::BoardSimulator;
using fake_backend::Reply;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// These values go into the header's flags byte and name the slot an image is meant for. Tests swap
// them to build an image that names the wrong slot.
constexpr std::uint8_t kMcuMain = 0x02;
constexpr std::uint8_t kMcuBackup = 0x06;
constexpr std::uint8_t kFpga = 0x01;

// A 32-byte image header (little-endian magic) followed by a few bytes of image.
void write_image(const std::filesystem::path& path, std::uint8_t flags, FirmwareVersion version,
                 std::uint8_t target) {
  std::filesystem::create_directories(path.parent_path());
  // There are 48 bytes in all: bytes 0–15 come from the header below, bytes 16–31 are zeroed, and
  // the last 16 keep 0xA5 as the image body.
  std::vector<std::uint8_t> bytes(48, 0xA5);
  const std::uint8_t header[16] = {0xFE,
                                   0xCA,
                                   0xAD,
                                   0xDE,  // magic 0xDEADCAFE
                                   0,
                                   0,
                                   0,
                                   0,  // kept
                                   flags,
                                   0,
                                   0,
                                   0,  // flags, kept
                                   version.major,
                                   version.minor,
                                   version.build,
                                   target};
  std::copy(std::begin(header), std::end(header), bytes.begin());
  std::fill(bytes.begin() + 16, bytes.begin() + 32, 0);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// These are the versions SetUp writes. The table's up-to-date boards report exactly these, so each
// test changes only the versions it needs to differ.
struct Images {
  FirmwareVersion qvx_mcu{3, 1, 0};
  FirmwareVersion qvx_mcu_bk{3, 1, 0};
  FirmwareVersion qvx_fpga{2, 0, 1};
  FirmwareVersion vz_mcu{2, 4, 0};
  FirmwareVersion vz_mcu_bk{2, 4, 0};
};

class FirmwareCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts with the permission endpoint answering 200. Tests that need a refusal
    // script over it.
    backend_.script(std::string(server_models::kUpdatePermissionPath), Reply{200, "{}"});
    write_images(Images{});
  }

  void write_images(const Images& images) {
    const auto& root = resources_.path();
    // The last argument is the board type the header names: 7 for every qvx image and 6 for every
    // vz image.
    write_image(root / "qvx/firmware_mcu.bin", kMcuMain, images.qvx_mcu, 7);
    write_image(root / "qvx/firmware_mcu_bkup.bin", kMcuBackup, images.qvx_mcu_bk, 7);
    write_image(root / "qvx/firmware_fpga.bin", kFpga, images.qvx_fpga, 7);
    write_image(root / "vz/firmware_mcu.bin", kMcuMain, images.vz_mcu, 6);
    write_image(root / "vz/firmware_mcu_bkup.bin", kMcuBackup, images.vz_mcu_bk, 6);
    // This only gives the updater path something to resolve to. Tests that launch the updater for
    // real overwrite it first.
    std::ofstream(root / kUpdaterProgram) << "#!/bin/sh\n";
  }

  // A check with a recording spawn (`real_spawn`: the platform's), asking the loopback backend.
  FirmwareCheck make_check(BoardSimulator& simulator, bool real_spawn = false,
                           std::optional<std::string> base_url = std::nullopt) {
    FirmwareCheck::Dependencies dependencies;
    dependencies.resolve = folder_resolver(resources_.path());
    // Exit requests are recorded instead of ending the test process, so tests can assert on the
    // exit codes.
    dependencies.request_exit = [this](int code) { exits_.push_back(code); };
    // The attempts store lives in data_, apart from the resources. Checks made one after another
    // in a test therefore see each other's attempts, which the cool-down test relies on.
    dependencies.open_attempts = [this] { return stores_.open(kUpdateAttemptsFile); };
    dependencies.transport = &simulator;
    dependencies.clock = &clock_;
    if (!real_spawn) {
      // The recording spawn stores the program and its arguments and reports a fixed process id
      // without starting anything.
      dependencies.spawn = [this](const std::filesystem::path& program,
                                  std::span<const std::string> arguments)
          -> support::Result<platform::ProcessId, platform::Error> {
        spawned_program_ = program;
        spawned_.emplace_back(arguments.begin(), arguments.end());
        return platform::ProcessId{4242};
      };
    }
    FirmwareCheck::Options options;
    options.backend.base_url = base_url.value_or(backend_.url());
    // The cool-down test steps over this window with advances of 2 and then 31 minutes.
    options.cooldown = std::chrono::minutes{30};
    return FirmwareCheck(std::move(dependencies), options);
  }

  // The updater is expected to get the parent executable and the backend URL first. After those
  // comes each image's option followed by its absolute path under resources, in the order given.
  std::vector<std::string> expected_command(const std::vector<std::pair<const char*, const char*>>& images) {
    std::vector<std::string> command{"--parent", platform::current_executable()->string(), "--server-url",
                                     backend_.url()};
    for (const auto& [option, file] : images) {
      command.emplace_back(option);
      command.push_back((resources_.path() / file).string());
    }
    return command;
  }

  // Starts from the simulator's default board for the type and overrides only the three versions.
  // nullopt leaves that version absent on the board.
  static BoardModel board(std::uint8_t type, FirmwareVersion main, std::optional<FirmwareVersion> backup,
                          std::optional<FirmwareVersion> fpga) {
    auto model = board::testing::default_board(type);
    model.versions.mcu_main = main;
    model.versions.mcu_backup = backup;
    model.versions.fpga = fpga;
    return model;
  }

  support::VirtualClock clock_;
  fake_backend::FakeBackend backend_;
  test::TempFolder resources_;
  test::TempFolder data_;
  shell::Stores stores_{data_.path(), support::system_clock()};
  std::vector<int> exits_;
  std::filesystem::path spawned_program_;
  std::vector<std::vector<std::string>> spawned_;
};

TEST_F(FirmwareCheckTest, StubUpdaterGetsOnlyTheDifferingImageThenExitIsRequested) {
  Images images;
  // Only the qvx MCU image differs from the board (3.2.0 against 3.1.0). The FPGA image is 0.0.0,
  // which matches a board reporting no FPGA version, so it is left out.
  images.qvx_mcu = {3, 2, 0};
  images.qvx_fpga = {0, 0, 0};
  write_images(images);
  const auto record = resources_.path() / "arguments.txt";
  {
    std::ofstream updater(resources_.path() / kUpdaterProgram);
    // The script prints one argument per line into a .tmp file and then renames it, so the polling
    // below never reads a half-written record.
    updater << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << record.string() << ".tmp\n"
            << "mv " << record.string() << ".tmp " << record.string() << "\n";
  }
  ::chmod((resources_.path() / kUpdaterProgram).c_str(), 0755);
  BoardSimulator simulator(board(7, {3, 1, 0}, FirmwareVersion{3, 1, 0}, std::nullopt));

  // Uses the platform spawn, so the script above really runs.
  auto check = make_check(simulator, true);
  EXPECT_EQ(check.run(), FirmwareCheckOutcome::UpdaterStarted);
  EXPECT_THAT(exits_, ElementsAre(0));
  EXPECT_EQ(simulator.open_connections(), 0) << "the board is closed before the updater starts";

  // Polls for up to 2000 × 10 ms = 20 s, since the spawned script runs on its own schedule.
  for (int i = 0; i < 2000 && !std::filesystem::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  std::vector<std::string> arguments;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) {
    arguments.push_back(line);
  }
  EXPECT_THAT(arguments, ElementsAreArray(expected_command({{"--qvx-mcu", "qvx/firmware_mcu.bin"}})));

  const auto requests = backend_.requests();
  ASSERT_EQ(requests.size(), 1U);
  // Exactly one permission request is made, and board type 7 is sent as pcb_revision 7.
  EXPECT_EQ(requests[0].body, R"({"bootloader_version":"1.0.2","pcb_revision":7})");
}

struct PlanCase {
  const char* name;
  std::uint8_t type;
  FirmwareVersion main;
  std::optional<FirmwareVersion> backup;
  std::optional<FirmwareVersion> fpga;
  std::vector<std::pair<const char*, const char*>> expected;  // empty: nothing started
};

class FirmwarePlan : public FirmwareCheckTest, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(FirmwarePlan, PicksTheImagesOfTheBoardFamilyThatDiffer) {
  const auto& param = GetParam();
  test::LogCapture log;
  BoardSimulator simulator(board(param.type, param.main, param.backup, param.fpga));
  auto check = make_check(simulator);
  const auto outcome = check.run();
  if (param.expected.empty()) {
    EXPECT_EQ(outcome, FirmwareCheckOutcome::UpToDate);
    EXPECT_TRUE(spawned_.empty());
    EXPECT_TRUE(exits_.empty());
    // The up-to-date path logs nothing containing "Firmware".
    EXPECT_FALSE(log.contains("Firmware"));
    return;
  }
  EXPECT_EQ(outcome, FirmwareCheckOutcome::UpdaterStarted);
  ASSERT_EQ(spawned_.size(), 1U);
  // The program file the build makes for this platform (no ".exe" outside Windows).
  EXPECT_EQ(spawned_program_, resources_.path() / UPDATER_FILE_NAME);
  EXPECT_THAT(spawned_[0], ElementsAreArray(expected_command(param.expected)));
  EXPECT_THAT(exits_, ElementsAre(0));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FirmwarePlan,
    ::testing::Values(
        PlanCase{"QvxUpToDate", 7, {3, 1, 0}, FirmwareVersion{3, 1, 0}, FirmwareVersion{2, 0, 1}, {}},
        PlanCase{"QvxAbsentFpgaCountsAsZero",
                 7,
                 {3, 1, 0},
                 FirmwareVersion{3, 1, 0},
                 std::nullopt,
                 {{"--qvx-fpga", "qvx/firmware_fpga.bin"}}},
        PlanCase{"QvxWithoutBackupGetsAllThree",
                 7,
                 {3, 1, 0},
                 std::nullopt,
                 FirmwareVersion{2, 0, 1},
                 {{"--qvx-mcu", "qvx/firmware_mcu.bin"},
                  {"--qvx-mcu-bk", "qvx/firmware_mcu_bkup.bin"},
                  {"--qvx-fpga", "qvx/firmware_fpga.bin"}}},
        PlanCase{"VzUpToDate", 6, {2, 4, 0}, FirmwareVersion{2, 4, 0}, std::nullopt, {}},
        PlanCase{"VzBackupDiffers",
                 6,
                 {2, 4, 0},
                 FirmwareVersion{2, 3, 9},
                 std::nullopt,
                 {{"--vz-mcu-bk", "vz/firmware_mcu_bkup.bin"}}},
        PlanCase{"VzWithoutBackupGetsBoth",
                 6,
                 {2, 4, 0},
                 std::nullopt,
                 std::nullopt,
                 {{"--vz-mcu", "vz/firmware_mcu.bin"}, {"--vz-mcu-bk", "vz/firmware_mcu_bkup.bin"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirmwareCheckTest, MissingImageOfTheOtherFamilyFailsBeforeTheBackendIsAsked) {
  test::LogCapture log;
  std::filesystem::remove(resources_.path() / "vz/firmware_mcu_bkup.bin");
  // The board is qvx, yet a missing vz image still fails the check. Images of both families are
  // resolved before any request is made.
  BoardSimulator simulator(board(7, {3, 0, 0}, std::nullopt, std::nullopt));
  auto check = make_check(simulator);
  EXPECT_EQ(check.run(), FirmwareCheckOutcome::Failed);
  EXPECT_TRUE(log.contains("Firmware update check failed: resource not found: "));
  EXPECT_TRUE(backend_.requests().empty());
  EXPECT_TRUE(spawned_.empty());
}

TEST_F(FirmwareCheckTest, NoUpdaterWhenTheBackendRefusesOrIsDown) {
  BoardSimulator simulator(board(7, {3, 0, 0}, std::nullopt, std::nullopt));
  {
    test::LogCapture log;
    // Replaces SetUp's 200 with a 403 and an error body. The log line below is expected to carry
    // the parsed error kind and message.
    backend_.script(std::string(server_models::kUpdatePermissionPath),
                    Reply{403, R"({"error":"p_c_b_revision_error","message":"no"})"});
    auto check = make_check(simulator);
    EXPECT_EQ(check.run(), FirmwareCheckOutcome::NotPermitted);
    EXPECT_TRUE(
        log.contains(R"(Firmware update permission: API error [403 Forbidden]: ErrorResponse { error: )"
                     R"(PCBRevisionError, message: Some("no") })"));
  }
  {
    std::string closed_url;
    {
      // This backend is destroyed at the end of the block, which leaves a URL that nothing serves.
      fake_backend::FakeBackend closed;
      closed_url = closed.url();
    }
    auto down = make_check(simulator, false, closed_url);
    // An unreachable backend gives the same NotPermitted outcome as a refusal.
    EXPECT_EQ(down.run(), FirmwareCheckOutcome::NotPermitted);
  }
  EXPECT_TRUE(spawned_.empty());
  EXPECT_TRUE(exits_.empty());
}

TEST_F(FirmwareCheckTest, UnknownBoardTypeAsksTheBackendThenFails) {
  test::LogCapture log;
  // Board type 3 belongs to neither image family. The backend is still asked, with pcb_revision 0,
  // and the check fails only afterwards.
  BoardSimulator simulator(board(3, {1, 0, 0}, std::nullopt, std::nullopt));
  auto check = make_check(simulator);
  EXPECT_EQ(check.run(), FirmwareCheckOutcome::Failed);
  EXPECT_EQ(backend_.requests().size(), 1U);
  EXPECT_EQ(backend_.requests()[0].body, R"({"bootloader_version":"1.0.2","pcb_revision":0})");
  EXPECT_TRUE(log.contains("Firmware update check failed: Unknown board type"));
  EXPECT_TRUE(spawned_.empty());
}

TEST_F(FirmwareCheckTest, RunsOncePerProcessButRetriesWhileNoBoardOpens) {
  BoardSimulator simulator(board(6, {2, 4, 0}, FirmwareVersion{2, 4, 0}, std::nullopt));
  simulator.unplug();
  auto check = make_check(simulator);
  // NoBoard does not use up the process's single check, so the next run retries. Once a board has
  // been checked, later runs return AlreadyChecked with no new request, which leaves one request
  // in total.
  EXPECT_EQ(check.run(), FirmwareCheckOutcome::NoBoard);
  simulator.plug();
  EXPECT_EQ(check.run(), FirmwareCheckOutcome::UpToDate);
  EXPECT_EQ(check.run(), FirmwareCheckOutcome::AlreadyChecked);
  EXPECT_EQ(backend_.requests().size(), 1U);
}

TEST_F(FirmwareCheckTest, SameUpdateIsNotStartedAgainWithinTheCoolDown) {
  test::LogCapture log;
  // A main version of 2.3.0 against the 2.4.0 image makes an update.
  BoardSimulator simulator(board(6, {2, 3, 0}, FirmwareVersion{2, 4, 0}, std::nullopt));
  {
    auto first = make_check(simulator);
    EXPECT_EQ(first.run(), FirmwareCheckOutcome::UpdaterStarted);
  }
  // The application started again by the updater, the board still on the old version.
  clock_.advance(std::chrono::minutes{2});
  {
    // A new check reads the same attempts store: the same board version within 30 minutes gives
    // CoolingDown.
    auto again = make_check(simulator);
    EXPECT_EQ(again.run(), FirmwareCheckOutcome::CoolingDown);
    EXPECT_TRUE(log.contains("not started again"));
  }
  // Another version on the board is another update.
  simulator.update([](BoardModel& model) { model.versions.mcu_main = {2, 3, 5}; });
  {
    auto other = make_check(simulator);
    EXPECT_EQ(other.run(), FirmwareCheckOutcome::UpdaterStarted);
  }
  // The 2.3.5 attempt was made at minute 2. At minute 33 it is 31 minutes old, past the 30-minute
  // cool-down, so it starts again.
  clock_.advance(std::chrono::minutes{31});
  {
    auto later = make_check(simulator);
    EXPECT_EQ(later.run(), FirmwareCheckOutcome::UpdaterStarted);
  }
  EXPECT_EQ(spawned_.size(), 3U);
  EXPECT_THAT(exits_, ElementsAre(0, 0, 0));
}

TEST_F(FirmwareCheckTest, ImageNamingAnotherBoardOrSlotIsLeftOut) {
  test::LogCapture log;
  // The header names board type 7 inside a vz file, so the image is excluded.
  write_image(resources_.path() / "vz/firmware_mcu.bin", kMcuMain, {2, 5, 0}, 7);       // another board
  // The flags name the main slot in the backup file, so this image is excluded too.
  write_image(resources_.path() / "vz/firmware_mcu_bkup.bin", kMcuMain, {2, 5, 0}, 6);  // main, not backup
  BoardSimulator simulator(board(6, {2, 4, 0}, FirmwareVersion{2, 4, 0}, std::nullopt));
  auto check = make_check(simulator);
  // With both newer images excluded, nothing is left to update.
  EXPECT_EQ(check.run(), FirmwareCheckOutcome::UpToDate);
  EXPECT_TRUE(spawned_.empty());
  EXPECT_TRUE(log.contains("vz/firmware_mcu.bin left out of the update: the header names board type 7"));
  EXPECT_TRUE(
      log.contains("vz/firmware_mcu_bkup.bin left out of the update: the header names the MAIN destination"));
}

TEST_F(FirmwareCheckTest, MissingUpdaterIsLoggedAndTheApplicationKeepsRunning) {
  test::LogCapture log;
  // Without the updater file, the outcome is LaunchFailed and no exit is requested.
  std::filesystem::remove(resources_.path() / kUpdaterProgram);
  BoardSimulator simulator(board(7, {3, 0, 0}, std::nullopt, std::nullopt));
  auto check = make_check(simulator);
  EXPECT_EQ(check.run(), FirmwareCheckOutcome::LaunchFailed);
  EXPECT_TRUE(log.contains("Failed to resolve tarvik-firmware-updater.exe path: resource not found: "));
  EXPECT_TRUE(exits_.empty());
}

TEST_F(FirmwareCheckTest, UpdaterThatCannotStartIsLogged) {
  test::LogCapture log;
  // Owner read only, with no execute bit, so starting it through the platform spawn is expected to
  // fail.
  std::filesystem::permissions(resources_.path() / kUpdaterProgram, std::filesystem::perms::owner_read);
  BoardSimulator simulator(board(7, {3, 0, 0}, std::nullopt, std::nullopt));
  auto check = make_check(simulator, true);
  const auto outcome = check.run();
  // A root user may be able to run the file anyway; the test is skipped only when that actually
  // happened.
  if (::geteuid() == 0 && outcome == FirmwareCheckOutcome::UpdaterStarted) {
    GTEST_SKIP() << "root may run files without execute permission bits here";
  }
  EXPECT_EQ(outcome, FirmwareCheckOutcome::LaunchFailed);
  EXPECT_TRUE(log.contains("Failed to spawn tarvik-firmware-updater.exe: "));
  EXPECT_TRUE(exits_.empty());
}

}  // namespace
}  // namespace devices
