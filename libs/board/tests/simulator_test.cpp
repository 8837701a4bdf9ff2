// The simulator's own behaviour, where tests of other parts rely on it: the transfer with its
// acknowledgements and restart, logs and statistics, unplugging.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board/update/file.hpp"
#include "board/update/transfer.hpp"
#include "board_test_support.hpp"

namespace board {
namespace {

using test::Bytes;
using testing::BoardSimulator;
using testing::default_board;
using testing::Fault;
using testing::FaultKind;
using namespace std::chrono_literals;

// An MCU image (main or backup) with `version` for a QVX2, `length` bytes in all.
Bytes mcu_image(std::size_t length, FirmwareVersion version, bool backup = false) {
  // Fills every position with i * 7 truncated to a byte so the content is known, then overwrites
  // the start with the header.
  Bytes image(length);
  for (std::size_t i = 0; i < length; ++i) {
    image[i] = static_cast<std::uint8_t>(i * 7);
  }
  // Byte 8 is 0x02 for a main image and 0x06 for a backup one, and bytes 12 to 14 carry the
  // version; the restart test reads this version back as mcu_main.
  const Bytes header{0xFE,
                     0xCA,
                     0xAD,
                     0xDE,
                     0,
                     0,
                     0,
                     0,
                     static_cast<std::uint8_t>(backup ? 0x06 : 0x02),
                     0,
                     0,
                     0,
                     version.major,
                     version.minor,
                     version.build,
                     0x07};
  std::copy(header.begin(), header.end(), image.begin());
  return image;
}

// Sends the image the way the update protocol does; returns the status word of each group's
// acknowledgement (nothing when none came).
std::vector<std::optional<std::uint32_t>> transfer(HidConnection& handle, const Bytes& image,
                                                   int resend_group = -1) {
  // The begin report states the whole length; the simulator compares it with what actually
  // arrives, as the incomplete-image test shows.
  handle.write(begin_transfer_report(0x02, static_cast<std::uint32_t>(image.size())));
  std::vector<std::optional<std::uint32_t>> acks;
  const auto chunks = split_into_chunks(image);
  const auto groups = group_chunks(chunks);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      for (std::size_t i = 0; i < groups[g].size(); ++i) {
        // Chunk indices restart at 0 in each group.
        handle.write(data_chunk_report(static_cast<std::uint8_t>(i), groups[g][i]));
      }
      // The buffer starts out filled with the request id pair; bytes 1 to 4 are read back as the
      // status word, high byte first, e.g. 0x00 0x10 0x00 0x00 gives 0x00100000.
      std::array<std::uint8_t, kAckReadSize> ack{0x01, 0x08, 0, 0, 0, 0};
      const auto got = handle.read(ack, kAckTimeout);
      // Only the chosen group's first attempt is retried; any other missing acknowledgement is
      // recorded as nullopt.
      if (!got && static_cast<int>(g) == resend_group && attempt == 0) {
        continue;  // the acknowledgement was lost: send the group again
      }
      // A read that returns zero bytes also counts as no acknowledgement.
      if (got && *got > 0) {
        acks.push_back((std::uint32_t{ack[1]} << 24) | (ack[2] << 16) | (ack[3] << 8) | ack[4]);
      } else {
        acks.push_back(std::nullopt);
      }
      break;
    }
  }
  handle.write(end_transfer_report());
  return acks;
}

TEST(SimulatorTransferTest, RestartMakesTheBoardDisappearAndComeBackWithTheNewVersion) {
  auto model = default_board(7);
  model.restart_duration = 2s;
  support::VirtualClock clock;
  BoardSimulator simulator(model, clock);
  const Bytes image = mcu_image(1000, {3, 2, 0});

  // The second result counts how often the call paused on the virtual clock while it retried.
  auto [handle, opening_pauses] =
      test::run_on_virtual_clock(clock, simulator, [&] { return open_board_retrying(simulator, clock); });
  ASSERT_TRUE(handle.has_value()) << handle.error().display_text();
  EXPECT_EQ(opening_pauses, 1);
  const auto acks = transfer(**handle, image);
  // A 1000-byte image forms two groups, each acknowledged with status 0.
  EXPECT_EQ(acks, (std::vector<std::optional<std::uint32_t>>{0u, 0u}));
  EXPECT_FALSE(simulator.present());
  // After the transfer the board restarts, so handles opened before the restart fail.
  EXPECT_FALSE((*handle)->write(kFirmwareVersionsRequest).has_value());  // the old handle is dead

  const auto [back, pauses] =
      test::run_on_virtual_clock(clock, simulator, [&] { return wait_for_board(250, simulator, clock); });
  EXPECT_TRUE(back);
  EXPECT_EQ(pauses, 20);  // 2 s of 100 ms pauses
  auto device = open_board(BoardDescriptor{}, simulator, clock);
  ASSERT_TRUE(device.has_value());
  const auto versions = read_firmware_versions(*device);
  EXPECT_EQ(versions->mcu_main, (FirmwareVersion{3, 2, 0}));
  // The backup version stays 3.1.0 after a main update.
  EXPECT_EQ(versions->mcu_backup, (FirmwareVersion{3, 1, 0}));
  ASSERT_EQ(simulator.transfers().size(), 1u);
  EXPECT_EQ(simulator.transfers()[0].image, image);
  EXPECT_EQ(simulator.transfers()[0].groups, 2);
  EXPECT_TRUE(simulator.transfers()[0].complete);
}

TEST(SimulatorTransferTest, AcknowledgementFaultsAndResentGroups) {
  Fault failure_bits;
  failure_bits.kind = FaultKind::AckStatus;
  // If the lost acknowledgement counts as an occasion, skip 1 puts these bits on group 0's resend
  // and skip 2 leaves group 1 without an acknowledgement.
  failure_bits.skip = 1;
  failure_bits.status = 0x00100000;
  Fault no_ack;
  no_ack.kind = FaultKind::NoAck;
  no_ack.skip = 2;
  Fault lost_ack;
  lost_ack.kind = FaultKind::ReadError;
  lost_ack.command = kCmdDataChunk;

  BoardSimulator simulator(default_board(6));
  simulator.add_fault(failure_bits);
  simulator.add_fault(no_ack);
  simulator.add_fault(lost_ack);
  const Bytes image = mcu_image(1537, {3, 3, 0}, true);  // four groups
  auto handle = simulator.open_path("/dev/hidraw-sim0");
  ASSERT_TRUE(handle.has_value());
  // resend_group 0 sends group 0 again when the read for its acknowledgement fails.
  const auto acks = transfer(**handle, image, 0);
  // Group 0 is sent twice (its first acknowledgement was lost); occasions count completed groups.
  EXPECT_EQ(acks, (std::vector<std::optional<std::uint32_t>>{0x00100000u, std::nullopt, 0u, 0u}));
  ASSERT_EQ(simulator.transfers().size(), 1u);
  EXPECT_EQ(simulator.transfers()[0].image, image);  // the resent group replaced, not appended
  EXPECT_TRUE(simulator.transfers()[0].complete);
}

TEST(SimulatorTransferTest, IncompleteImageRestartsWithoutChange) {
  BoardSimulator simulator(default_board(7));
  auto handle = simulator.open_path("/dev/hidraw-sim0");
  const Bytes image = mcu_image(600, {9, 9, 9});
  (*handle)->write(begin_transfer_report(0x02, 700));
  const auto chunks = split_into_chunks(image);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    (*handle)->write(data_chunk_report(static_cast<std::uint8_t>(i % kChunksPerGroup), chunks[i]));
  }
  (*handle)->write(end_transfer_report());
  EXPECT_FALSE(simulator.transfers()[0].complete);
  // An incomplete transfer still ends in one restart.
  EXPECT_EQ(simulator.restarts(), 1);
}

TEST(SimulatorRepliesTest, LogsAndStatisticsLayouts) {
  BoardSimulator simulator(default_board(6));
  auto device = open_board(BoardDescriptor{}, simulator);
  const auto logs = *exchange_report(*device, kLogsRequest);
  // Only the first 18 bytes of the default model's logs reply are checked.
  EXPECT_EQ(Bytes(logs.begin(), logs.begin() + 18),
            (Bytes{0x0F, 1, 3, 1, 0, 1, 0, 2, 0, 42, 0, 1, 0, 7, 0, 0, 0, 2}));
  const auto stats = *exchange_report(*device, kStatisticsRequest);
  const auto& s = simulator.model().statistics;
  EXPECT_EQ(stats[0], 0x13);
  // Statistics fields are read high byte first: voltage at bytes 1–2, boot counter at 9–12,
  // maximum temperature at 23–24.
  EXPECT_EQ((stats[1] << 8) | stats[2], s.voltage_level);
  EXPECT_EQ((stats[9] << 24) | (stats[10] << 16) | (stats[11] << 8) | stats[12],
            static_cast<int>(s.boot_counter));
  EXPECT_EQ((stats[23] << 8) | stats[24], s.max_ever_temp);
}

TEST(SimulatorPresenceTest, UnplugFailsOpenHandlesUntilPluggedAgain) {
  BoardSimulator simulator(default_board(7));
  auto device = open_board(BoardDescriptor{}, simulator);
  simulator.unplug();
  // While unplugged, exchanges on an open handle give NotConnected and new opens fail at the HID
  // layer.
  EXPECT_EQ(read_firmware_versions(*device).error(), BoardError::not_connected());
  EXPECT_EQ(open_board(BoardDescriptor{}, simulator).error().kind, BoardErrorKind::HIDLayerError);
  simulator.plug();
  EXPECT_EQ(read_firmware_versions(*device).error(),
            BoardError::not_connected());  // a dead handle stays dead
  // After plug, only a freshly opened handle works again.
  auto again = open_board(BoardDescriptor{}, simulator);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(read_firmware_versions(*again).has_value());
}

TEST(SimulatorPresenceTest, UnplugFaultWithDurationComesBack) {
  Fault unplug;
  unplug.kind = FaultKind::Unplug;
  unplug.command = kCmdLogs;
  unplug.duration = 500ms;
  support::VirtualClock clock;
  BoardSimulator simulator(default_board(7), clock);
  simulator.add_fault(unplug);
  auto device = open_board(BoardDescriptor{}, simulator, clock);
  // The fault hits the logs request, so that exchange ends in a timeout and the board is gone.
  EXPECT_EQ(exchange_report(*device, kLogsRequest).error(), BoardError::timeout());
  EXPECT_FALSE(simulator.present());
  // Advancing the virtual clock by the fault's 500 ms brings the board back.
  clock.advance(500ms);
  EXPECT_TRUE(simulator.present());
}

TEST(SimulatorFaultTest, SkipAndTimesCountMatchingRequestsOnly) {
  Fault twice;
  twice.kind = FaultKind::NoReply;
  twice.command = kCmdFirmwareVersions;
  twice.skip = 1;
  twice.times = 2;
  BoardSimulator simulator(default_board(7));
  simulator.add_fault(twice);
  auto device = open_board(BoardDescriptor{}, simulator);
  std::vector<bool> answered;
  // With skip 1 and times 2, the first versions read is answered, the second and third are not,
  // and later ones are answered again.
  for (int i = 0; i < 5; ++i) {
    answered.push_back(read_firmware_versions(*device).has_value());
    exchange_report(*device, kLogsRequest);  // other commands do not count
  }
  EXPECT_EQ(answered, (std::vector<bool>{true, false, false, true, true}));

  Fault always;
  always.kind = FaultKind::WriteError;
  always.command = kCmdLogs;
  // kAlways keeps the fault active for every matching write, so all three writes fail.
  always.times = testing::kAlways;
  simulator.add_fault(always);
  for (int i = 0; i < 3; ++i) {
    // device() gives the raw connection, so only the write itself is checked and no reply is read.
    EXPECT_FALSE(device->device().write(kLogsRequest).has_value());
  }
}

}  // namespace
}  // namespace board
