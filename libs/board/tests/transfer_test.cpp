/*
 * Checks the board update code against a BoardSimulator: exact report bytes, splitting an image
 * into chunks and groups, board type names, the product id chosen by an environment variable,
 * finding and opening the board with retries, and the transfer status query. Code that pauses runs
 * under test::run_on_virtual_clock. It returns the result with the number of pauses taken, and it
 * can call a hook with each pause's index, counted from 0, so a test can plug the simulated board
 * in mid-wait.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "board/update/transfer.hpp"
#include "board_test_support.hpp"

namespace board {
namespace {

using test::Bytes;
using testing::BoardModel;
using testing::BoardSimulator;
using testing::default_board;
using ::testing::ElementsAreArray;
using testing::Fault;
using testing::FaultKind;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The begin report is 0x01, 0x0E, the first argument, then the second argument as 32 bits with the
// most significant byte first, then 0xAA, 0x55. For example 513 is 0x201, hence the bytes 0, 0,
// 0x02, 0x01.
TEST(TransferReportsTest, ExactBytes) {
  EXPECT_THAT(begin_transfer_report(0x12, 0x01020304),
              ElementsAreArray(Bytes{0x01, 0x0E, 0x12, 0x01, 0x02, 0x03, 0x04, 0xAA, 0x55}));
  EXPECT_THAT(begin_transfer_report(0x16, 513),
              ElementsAreArray(Bytes{0x01, 0x0E, 0x16, 0, 0, 0x02, 0x01, 0xAA, 0x55}));
  EXPECT_THAT(end_transfer_report(), ElementsAreArray(Bytes{0x01, 0x07, 0x55, 0xAA}));
  // A data report is 0x01, 0x07, the chunk index, the data length, then the data itself, so a full
  // 32-byte chunk makes 36 bytes with 0x20 as its length byte.
  EXPECT_EQ(data_chunk_report(3, Bytes{0xAB, 0xCD}), (Bytes{0x01, 0x07, 0x03, 0x02, 0xAB, 0xCD}));
  const Bytes full(32, 0x77);
  const auto report = data_chunk_report(15, full);
  EXPECT_EQ(report.size(), 36u);
  EXPECT_EQ(Bytes(report.begin(), report.begin() + 4), (Bytes{0x01, 0x07, 0x0F, 0x20}));
  // The queries of the link, for completeness of the report table.
  EXPECT_THAT(kDeviceInfoRequest, ElementsAreArray(Bytes{0x01, 0x09, 0x00}));
  EXPECT_THAT(kFirmwareVersionsRequest, ElementsAreArray(Bytes{0x01, 0x05, 0x00}));
  EXPECT_THAT(kLogsRequest, ElementsAreArray(Bytes{0x01, 0x0F, 0x00}));
  EXPECT_THAT(kStatisticsRequest, ElementsAreArray(Bytes{0x01, 0x13, 0x00}));
  EXPECT_THAT(kTransferStatusRequest, ElementsAreArray(Bytes{0x01, 0x0D, 0x00}));
  EXPECT_THAT(read_pipeline_request(11), ElementsAreArray(Bytes{0x01, 0x10, 0x0B, 0x00}));
}

// Chunks hold at most 32 bytes, with the remainder going last, and groups hold at most 16 chunks.
// For 1000 bytes, 31 full chunks cover 992 and the 32nd holds 8, which makes two groups of 16. For
// 1537 bytes, 48 full chunks are followed by one of a single byte, grouped 16, 16, 16, 1. An empty
// image gives no chunks and no groups.
TEST(ChunkTest, ChunkAndGroupCounts) {
  struct Case {
    std::size_t length;
    std::size_t chunks;
    std::size_t last_chunk;
    std::vector<std::size_t> group_sizes;
  };
  const Case cases[] = {
      {1, 1, 1, {1}},
      {32, 1, 32, {1}},
      {33, 2, 1, {2}},
      {512, 16, 32, {16}},
      {513, 17, 1, {16, 1}},
      {1000, 32, 8, {16, 16}},
      {1537, 49, 1, {16, 16, 16, 1}},
      {0, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Bytes image(c.length);
    for (std::size_t i = 0; i < image.size(); ++i) {
      image[i] = static_cast<std::uint8_t>(i);
    }
    const auto chunks = split_into_chunks(image);
    ASSERT_EQ(chunks.size(), c.chunks);
    if (!chunks.empty()) {
      EXPECT_EQ(chunks.back().size(), c.last_chunk);
      EXPECT_EQ(chunks.front().data(), image.data());  // chunks refer to the image
      EXPECT_EQ(chunks.back().data() + chunks.back().size(), image.data() + image.size());
    }
    const auto groups = group_chunks(chunks);
    std::vector<std::size_t> sizes;
    for (const auto& group : groups) {
      sizes.push_back(group.size());
    }
    EXPECT_EQ(sizes, c.group_sizes);
  }
}

// Code 0 is Unknown and 6 is XQT1; the other codes tried here, 5, 7 and 255, all name QVX2.
TEST(BoardTypeNameTest, NamesOfCodes) {
  EXPECT_STREQ(board_type_name(0), "Unknown");
  EXPECT_STREQ(board_type_name(6), "XQT1");
  EXPECT_STREQ(board_type_name(7), "QVX2");
  EXPECT_STREQ(board_type_name(5), "QVX2");
  EXPECT_STREQ(board_type_name(255), "QVX2");
}

// board_product_id reads kLegacyBoardVariable on each call. Unset, it gives kProductId, and a
// board modelled with kLegacyProductId is not found. Set to an empty text or "yes", it gives
// kLegacyProductId, and that same board is found.
TEST(LegacyBoardTest, EverySearchReadsTheVariableAnew) {
  auto model = default_board(7);
  model.product_id = kLegacyProductId;
  BoardSimulator simulator(model);
  support::VirtualClock clock;
  {
    test::EnvGuard env(kLegacyBoardVariable, std::nullopt);
    EXPECT_EQ(board_product_id(), kProductId);
    EXPECT_FALSE(test::run_on_virtual_clock(clock, simulator, [&] {
                   return wait_for_board(0, simulator, clock);
                 }).first);
  }
  for (const char* value : {"", "yes"}) {
    test::EnvGuard env(kLegacyBoardVariable, std::string(value));
    if (!env.holds()) {
      continue;  // an empty value cannot be set on Windows
    }
    EXPECT_EQ(board_product_id(), kLegacyProductId);
    // This runs without the virtual-clock runner because the board matches at once: the first
    // search succeeds and no pause is taken.
    EXPECT_TRUE(wait_for_board(0, simulator, clock));
  }
  test::EnvGuard env(kLegacyBoardVariable, std::string("\xFF"));
  EXPECT_EQ(board_product_id(), kProductId);
}

// While the board stays absent there are rounds + 2 searches, with 255 rounds counted as 254, and
// one kSearchPause after each search but the last. Plugging in during pause 1 lets the third
// search find the board; with 3 rounds, plugging in during pause 3 is caught by the fifth and last
// search.
TEST(WaitForBoardTest, SearchCountsAndPausesOnTheVirtualClock) {
  struct Case {
    const char* name;
    std::uint8_t rounds;
    std::optional<int> appears_at_pause;  // plugged in during this pause; none: never
    bool present_at_start;
    bool found;
    int searches;
  };
  const Case cases[] = {
      {"0 rounds, absent", 0, std::nullopt, false, false, 2},
      {"10 rounds, absent", 10, std::nullopt, false, false, 12},
      {"present at once", 10, std::nullopt, true, true, 1},
      {"appears before the third search", 10, 1, false, true, 3},
      {"appears before the last search", 3, 3, false, true, 5},
      {"255 rounds count as 254", 255, std::nullopt, false, false, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoardSimulator simulator(default_board(7));
    // A device from another vendor is listed too and must not be taken for the board.
    simulator.add_other_device(HidDeviceInfo{"/dev/hidraw-other", 0x046D, 0xC52B, L"", L"mouse"});
    if (!c.present_at_start) {
      simulator.unplug();
    }
    support::VirtualClock clock;
    const auto start = clock.steady_now();
    const auto [found, pauses] = test::run_on_virtual_clock(
        clock, simulator, [&] { return wait_for_board(c.rounds, simulator, clock); },
        [&](int pause) {
          if (c.appears_at_pause && pause == *c.appears_at_pause) {
            simulator.plug();
          }
        });
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(simulator.enumerations(), c.searches);
    EXPECT_EQ(pauses, c.searches - 1);
    EXPECT_EQ(clock.steady_now() - start, (c.searches - 1) * kSearchPause);
    EXPECT_EQ(simulator.opens(), 0);  // looks without opening
  }
}

// The InitError fault makes the first search fail to start, which counts as not found; after one
// pause the second search finds the board.
TEST(WaitForBoardTest, LibraryThatCannotStartCountsAsNotFound) {
  BoardSimulator simulator(default_board(7));
  Fault init;
  init.kind = FaultKind::InitError;
  simulator.add_fault(init);
  support::VirtualClock clock;
  const auto [found, pauses] =
      test::run_on_virtual_clock(clock, simulator, [&] { return wait_for_board(0, simulator, clock); });
  EXPECT_TRUE(found);  // the second search finds it
  EXPECT_EQ(pauses, 1);
}

struct RetryOutcome {
  bool opened;
  std::string error;
};

// A present board opens at the first try with nothing printed to stderr. One pause still follows
// the opening, and no report is written.
TEST(OpenBoardRetryingTest, OpensByPathAndPausesAfterwards) {
  BoardSimulator simulator(default_board(7));
  support::VirtualClock clock;
  ::testing::internal::CaptureStderr();
  auto [outcome, pauses] = test::run_on_virtual_clock(clock, simulator, [&] {
    auto handle = open_board_retrying(simulator, clock);
    return handle ? RetryOutcome{true, ""} : RetryOutcome{false, handle.error().display_text()};
  });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(outcome.opened) << outcome.error;
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(simulator.written().size(), 0u);  // opening sends nothing
}

TEST(OpenBoardRetryingTest, FailedOpeningsAreReportedAndRetried) {
  BoardSimulator simulator(default_board(7));
  Fault open_error;
  open_error.kind = FaultKind::OpenError;
  // The first two openings fail and the third succeeds; each failure prints one line to stderr.
  open_error.times = 2;
  simulator.add_fault(open_error);
  support::VirtualClock clock;
  ::testing::internal::CaptureStderr();
  auto [outcome, pauses] = test::run_on_virtual_clock(
      clock, simulator, [&] { return open_board_retrying(simulator, clock).has_value(); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Device.open error: simulated open failure\nDevice.open error: simulated open failure\n");
  EXPECT_TRUE(outcome);
  EXPECT_EQ(pauses, 3);  // two between rounds, one after the opening
  EXPECT_EQ(simulator.opens(), 3);
}

// The hook plugs the board in during pause 4. Pauses 0 to 4 pass without it, the next round opens
// it, and the pause after the opening brings the count to 6.
TEST(OpenBoardRetryingTest, WaitsForTheBoardToComeBack) {
  BoardSimulator simulator(default_board(7));
  simulator.unplug();
  support::VirtualClock clock;
  auto [opened, pauses] = test::run_on_virtual_clock(
      clock, simulator, [&] { return open_board_retrying(simulator, clock).has_value(); },
      [&](int pause) {
        if (pause == 4) {
          simulator.plug();
        }
      });
  EXPECT_TRUE(opened);
  EXPECT_EQ(pauses, 6);
}

// With an empty path, the board is opened through its USB serial number instead.
TEST(OpenBoardRetryingTest, OpensBySerialWhenThereIsNoPath) {
  auto model = default_board(7);
  model.path = "";
  model.usb_serial = L"SN-1";
  BoardSimulator simulator(model);
  support::VirtualClock clock;
  auto [opened, pauses] = test::run_on_virtual_clock(
      clock, simulator, [&] { return open_board_retrying(simulator, clock).has_value(); });
  EXPECT_TRUE(opened);
}

// The board stays unplugged until the limit runs out. The pause counts fit one pause per 100 ms of
// limit, rounded up: 1000 ms gives 10, 30 s gives 300 and 250 ms gives 3. The text shows 1000 ms
// as 1 s but 250 ms as 250 ms.
TEST(OpenBoardRetryingTest, GivesUpAfterTheLimit) {
  struct Case {
    std::chrono::milliseconds limit;
    int pauses;
    const char* text;
  };
  const Case cases[] = {
      {1000ms, 10, "no device opened within 1 s; last error: no device listed"},
      {kOpenRetryLimit, 300, "no device opened within 30 s; last error: no device listed"},
      {250ms, 3, "no device opened within 250 ms"},
  };
  for (const auto& c : cases) {
    BoardSimulator simulator(default_board(7));
    simulator.unplug();
    support::VirtualClock clock;
    auto [error, pauses] = test::run_on_virtual_clock(clock, simulator, [&] {
      auto handle = open_board_retrying(simulator, clock, c.limit);
      return handle ? std::string() : handle.error().display_text();
    });
    EXPECT_THAT(error, HasSubstr(std::string("HID Layer Error : open board (1FC9:832B): ") + c.text));
    EXPECT_EQ(pauses, c.pauses);
  }
  EXPECT_EQ(kOpenRetryLimit, 30s);
}

// Clearing the default model's path leaves neither a path nor a serial, so each round fails the
// same way within the 200 ms limit. The message is printed to stderr and also returned as the last
// error.
TEST(OpenBoardRetryingTest, DeviceWithoutPathOrSerialCannotBeOpened) {
  auto model = default_board(7);
  model.path = "";
  BoardSimulator simulator(model);
  support::VirtualClock clock;
  ::testing::internal::CaptureStderr();
  auto [error, pauses] = test::run_on_virtual_clock(clock, simulator, [&] {
    auto handle = open_board_retrying(simulator, clock, 200ms);
    return handle ? std::string() : handle.error().message;
  });
  const auto printed = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(printed, HasSubstr("Device.open error: device has neither a path nor a serial number\n"));
  EXPECT_THAT(error, HasSubstr("last error: device has neither a path nor a serial number"));
}

// Status 0 means ready; the nonzero words tried, 1 and the high bit alone, give a decode error. No
// reply shows as report id 0 with 64 zero bytes. A reply with id 0x0D shows 13 as both its id and
// its first byte. A failed read gives a timeout.
TEST(TransferStatusTest, StatusWordAndReplyId) {
  std::string zeros_list;
  // Builds the 64-entry "0, 0, ..., 0" list of an all-zero reply; substr(1) drops its first 0 so
  // the wrong-id case can put 13 in its place.
  for (int i = 0; i < 64; ++i) {
    zeros_list += i == 0 ? "0" : ", 0";
  }
  Fault no_reply;
  no_reply.kind = FaultKind::NoReply;
  no_reply.command = kCmdTransferStatus;
  Fault wrong_id = no_reply;
  wrong_id.kind = FaultKind::WrongReplyId;
  wrong_id.reply_id = 0x0D;
  Fault read_error = no_reply;
  read_error.kind = FaultKind::ReadError;
  struct Case {
    const char* name;
    std::uint32_t status;
    std::optional<Fault> fault;
    support::Result<void, BoardError> expected;
  };
  const Case cases[] = {
      {"ready", 0, std::nullopt, {}},
      {"busy", 1, std::nullopt, support::fail(BoardError::decode("Somethings wrong"))},
      {"high bit", 0x80000000, std::nullopt, support::fail(BoardError::decode("Somethings wrong"))},
      {"no reply", 0, no_reply,
       support::fail(BoardError::decode("Recived ReportID : 0, [" + zeros_list + "]"))},
      {"wrong id", 0, wrong_id,
       support::fail(BoardError::decode("Recived ReportID : 13, [13" + zeros_list.substr(1) + "]"))},
      {"read fails", 0, read_error, support::fail(BoardError::timeout())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = default_board(7);
    model.transfer_status = c.status;
    BoardSimulator simulator(model);
    if (c.fault) {
      simulator.add_fault(*c.fault);
    }
    auto device = open_board(BoardDescriptor{}, simulator);
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(query_transfer_status(*device), c.expected);
    // Whatever the reply, the last bytes written are the status request.
    EXPECT_EQ(simulator.written().back(), (Bytes{0x01, 0x0D, 0x00}));
  }
}

}  // namespace
}  // namespace board
