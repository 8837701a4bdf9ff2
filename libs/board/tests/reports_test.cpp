/*
 * Tests the board report layer against BoardSimulator: error texts, the descriptor chosen from the
 * legacy environment variable, opening with its device-information handshake, firmware and
 * pipeline decoding, and how exchange_report matches replies to requests. Most tests build a
 * simulator from default_board with a board type byte, inject Fault records aimed at one command,
 * open a device with open_board, and then check both the decoded result and the simulator's log of
 * writes and reads. The threaded tests use lock_board, a probe connection and a latch to show that
 * one lock covers each whole write-then-read exchange.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "board/board_lock.hpp"
#include "board/reports.hpp"
#include "board/testing/board_simulator.hpp"
#include "board_test_support.hpp"
#include "support/testing/latch.hpp"

namespace board {
namespace {

using test::Bytes;
using testing::BoardSimulator;
using testing::default_board;
using ::testing::ElementsAre;
using testing::Fault;
using testing::FaultKind;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Builds a Fault aimed at one command; as the simulator tests show, `skip` matching requests pass
// untouched before the fault hits the next `times` matching ones, so the defaults hit only the
// first match.
Fault fault(FaultKind kind, std::uint8_t command, int skip = 0, int times = 1) {
  Fault f;
  f.kind = kind;
  f.command = command;
  f.skip = skip;
  f.times = times;
  return f;
}

// Pads a report head with zeros up to kReportSize so it can be queued as a full input report, e.g.
// {0x42, 1, 2} followed by zeros.
Bytes padded(Bytes head) {
  head.resize(kReportSize, 0);
  return head;
}

// --- errors ---

TEST(BoardErrorTest, DisplayAndDebugTextsOfEveryVariant) {
  struct Case {
    BoardError error;
    const char* display;
    const char* debug;
  };
  // Display text is meant for people and keeps the payload raw, while debug text wraps it as
  // Name("payload") with escaping: the hid_layer case shows a quote becoming \" and a newline
  // becoming \n.
  const Case cases[] = {
      {BoardError::not_connected(), "Board not connect", "NotConnected"},
      {BoardError::timeout(), "Timeout", "Timeout"},
      {BoardError::not_supported(), "Not Supported", "NotSupported"},
      {BoardError::decode("Recived ReportID : 0"), "Error in decoding response: Recived ReportID : 0",
       "Decode(\"Recived ReportID : 0\")"},
      {BoardError::invalid_input("x"), "Invalid Input: x", "InvalidInput(\"x\")"},
      {BoardError::hid_layer("say \"no\"\n"), "HID Layer Error : say \"no\"\n",
       "HIDLayerError(\"say \\\"no\\\"\\n\")"},
      {BoardError::initialize("Error on get device info"), "Initialize Error: Error on get device info",
       "InitializeError(\"Error on get device info\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display_text(), c.display);
    EXPECT_EQ(c.error.debug_text(), c.debug);
  }
}

// --- descriptor ---

TEST(BoardDescriptorTest, LegacyVariableSelectsProductId) {
  struct Case {
    std::optional<std::string> value;
    std::uint16_t product_id;
  };
  // Unset keeps 0x832B, and any value that decodes as UTF-8, even empty or "0", selects 0x0099;
  // byte strings that are not valid UTF-8 (stray bytes, overlong forms, encoded surrogates) count
  // as unset.
  const Case cases[] = {
      {std::nullopt, 0x832B},
      {std::string(""), 0x0099},
      {std::string("0"), 0x0099},
      {std::string("j\xC3\xA4"), 0x0099},
      {std::string("\xFF\xFE"), 0x832B},      // not UTF-8: counts as not set
      {std::string("\xC0\xAF"), 0x832B},      // overlong form
      {std::string("\xED\xA0\x80"), 0x832B},  // surrogate
  };
  for (const auto& c : cases) {
    // EnvGuard applies this case's value, or removes the variable, for this iteration; holds()
    // reports whether the platform accepted that state.
    test::EnvGuard env(kLegacyBoardVariable, c.value);
    if (!env.holds()) {
      continue;  // an empty value cannot be set on Windows
    }
    const auto descriptor = board_descriptor();
    // Vendor id and the absent serial do not depend on the variable.
    EXPECT_EQ(descriptor.vendor_id, 0x1FC9);
    EXPECT_EQ(descriptor.product_id, c.product_id) << (c.value ? *c.value : "<unset>");
    EXPECT_FALSE(descriptor.serial_number.has_value());
  }
}

// --- opening ---

TEST(OpenBoardTest, DeviceInformationAnsweredOnFirstThirdOrNoRead) {
  struct Case {
    const char* name;
    std::optional<Fault> fault;
    bool opens;
  };
  // reads = 2 makes two reads come back empty, so the device-information reply arrives on the
  // third read, which open_board must still accept.
  Fault third = fault(FaultKind::DelayedReply, kCmdDeviceInfo);
  third.reads = 2;
  // A reply carrying the firmware-versions id instead of the device-information id must not count
  // as an answer.
  Fault wrong_id = fault(FaultKind::WrongReplyId, kCmdDeviceInfo);
  wrong_id.reply_id = kCmdFirmwareVersions;
  const Case cases[] = {
      {"first read", std::nullopt, true},
      {"third read", third, true},
      {"never", fault(FaultKind::NoReply, kCmdDeviceInfo), false},
      {"other reply ids only", wrong_id, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoardSimulator simulator(default_board(7));
    if (c.fault) {
      simulator.add_fault(*c.fault);
    }
    auto device = open_board(BoardDescriptor{}, simulator);
    EXPECT_EQ(device.has_value(), c.opens);
    // The request is never resent; retrying the handshake only means reading again.
    EXPECT_THAT(simulator.written(), ElementsAre(Bytes{0x01, 0x09, 0x00}));  // written once only
    // Only reads that waited (positive timeout) are compared, so zero-timeout reads do not disturb
    // the expected count.
    std::vector<long> timeouts;
    for (const auto& read : simulator.reads()) {
      if (read.timeout > 0ms) {
        timeouts.push_back(static_cast<long>(read.timeout.count()));
      }
    }
    if (c.opens) {
      EXPECT_EQ(device->board_type(), BoardType::QVX2);
    } else {
      EXPECT_EQ(device.error(), BoardError::initialize("Error on get device info"));
      EXPECT_EQ(device.error().display_text(), "Initialize Error: Error on get device info");
      EXPECT_EQ(simulator.open_connections(), 0);  // closed again
      // A failed open waits three times, 200 ms each, and then closes the connection it opened.
      EXPECT_THAT(timeouts, ElementsAre(200, 200, 200));
    }
  }
}

TEST(OpenBoardTest, IdentityComesFromTheDeviceInformationReply) {
  struct Case {
    std::uint8_t type_byte;
    BoardType type;
  };
  // Type byte 6 gives XQT1 and 7 gives QVX2; any other value, such as 5 or 0, gives Unknown rather
  // than an error.
  for (const auto& c : {Case{6, BoardType::XQT1}, Case{7, BoardType::QVX2}, Case{5, BoardType::Unknown},
                        Case{0, BoardType::Unknown}}) {
    auto model = default_board(c.type_byte);
    // The expected "0AFF…" shows the key printed as upper-case, zero-padded hex, in byte order.
    model.board_key = {0x0A, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    model.product_id = kLegacyProductId;
    BoardSimulator simulator(model);
    auto device = open_board(BoardDescriptor{kVendorId, kLegacyProductId, std::nullopt}, simulator);
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(device->board_type(), c.type);
    EXPECT_EQ(device->vendor_id(), kVendorId);
    EXPECT_EQ(device->product_id(), kLegacyProductId);
    EXPECT_EQ(board_key_hex(*device), "0AFF010203040506");
    EXPECT_EQ(board_uid_hex(*device), "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(device->board_uid(), model.board_uid);
  }
}

TEST(OpenBoardTest, MissingBoardAndBrokenLibraryAreHidLayerErrors) {
  BoardSimulator absent(default_board(7));
  // With the board unplugged, the error text reproduces hidapi's wording for a failed open.
  absent.unplug();
  auto device = open_board(BoardDescriptor{}, absent);
  ASSERT_FALSE(device.has_value());
  EXPECT_EQ(
      device.error().display_text(),
      "HID Layer Error : Error on HIDAPI.open: No HID devices with requested VID/PID found in the system.");

  // The board is present but has a different product id than the descriptor asks for, and that
  // fails at the HID layer just like absence does.
  BoardSimulator wrong_product(default_board(7));
  EXPECT_EQ(
      open_board(BoardDescriptor{kVendorId, kLegacyProductId, std::nullopt}, wrong_product).error().kind,
      BoardErrorKind::HIDLayerError);

  // An InitError fault fails library initialisation; its text passes unchanged into a HID layer
  // error.
  BoardSimulator broken(default_board(7));
  Fault init;
  init.kind = FaultKind::InitError;
  broken.add_fault(init);
  EXPECT_EQ(open_board(BoardDescriptor{}, broken).error(),
            BoardError::hid_layer("simulated hid_init failure"));
}

// --- versions ---

TEST(FirmwareVersionsTest, MarkersDecideBackupAndFpga) {
  struct Case {
    const char* name;
    std::optional<Fault> fault;
    support::Result<FirmwareInfo, BoardError> expected;
  };
  const FirmwareVersion main{3, 1, 0};
  const FirmwareVersion boot{1, 0, 2};
  // Layout traced from these cases: id 0x05, main and boot versions, then a marker and version for
  // backup and another for FPGA, 15 bytes in all; only marker 0x55 makes its version present, so
  // 0x00 or 0x54 leaves that slot empty.
  Fault backup_only = fault(FaultKind::ReplyBytes, kCmdFirmwareVersions);
  backup_only.bytes = {0x05, 3, 1, 0, 1, 0, 2, 0x55, 3, 0, 9, 0x00, 2, 0, 1};
  Fault marker_54 = fault(FaultKind::ReplyBytes, kCmdFirmwareVersions);
  marker_54.bytes = {0x05, 3, 1, 0, 1, 0, 2, 0x54, 3, 0, 9, 0x55, 2, 0, 1};
  Fault wrong_id = fault(FaultKind::WrongReplyId, kCmdFirmwareVersions);
  wrong_id.reply_id = 17;
  Fault one_byte = fault(FaultKind::ShortReply, kCmdFirmwareVersions);
  one_byte.bytes = {0x05};  // once read as versions 0.0.0
  // A reply shorter than 15 bytes is rejected with the count received, e.g. 13 of 15 when cut
  // inside the FPGA version.
  Fault no_fpga = fault(FaultKind::ShortReply, kCmdFirmwareVersions);
  no_fpga.bytes = {0x05, 3, 1, 0, 1, 0, 2, 0x55, 3, 0, 9, 0x55, 2};
  const Case cases[] = {
      {"one-byte reply", one_byte, support::fail(BoardError::decode("short reply 0x05: 1 of 15 bytes"))},
      {"reply cut inside a version", no_fpga,
       support::fail(BoardError::decode("short reply 0x05: 13 of 15 bytes"))},
      {"both markers", std::nullopt,
       FirmwareInfo{main, boot, FirmwareVersion{3, 1, 0}, FirmwareVersion{2, 0, 1}}},
      {"backup only", backup_only, FirmwareInfo{main, boot, FirmwareVersion{3, 0, 9}, std::nullopt}},
      {"0x54 is no marker", marker_54, FirmwareInfo{main, boot, std::nullopt, FirmwareVersion{2, 0, 1}}},
      {"no reply", fault(FaultKind::NoReply, kCmdFirmwareVersions),
       support::fail(BoardError::decode("Recived ReportID : 0"))},
      {"wrong reply id", wrong_id, support::fail(BoardError::decode("Recived ReportID : 17"))},
      {"read fails", fault(FaultKind::ReadError, kCmdFirmwareVersions),
       support::fail(BoardError::not_connected())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoardSimulator simulator(default_board(7));
    if (c.fault) {
      simulator.add_fault(*c.fault);
    }
    // Each case opens a fresh simulator, so a fault on 0x05 hits the single versions request.
    auto device = open_board(BoardDescriptor{}, simulator);
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(read_firmware_versions(*device), c.expected);
    // The versions request is sent once whatever the outcome; failures do not lead to a resend.
    EXPECT_EQ(simulator.written().back(), (Bytes{0x01, 0x05, 0x00}));
  }
}

TEST(FirmwareVersionsTest, TextForm) {
  // Fields print in decimal with no padding, and an absent version prints as an empty string.
  EXPECT_EQ(to_string(FirmwareVersion{1, 2, 3}), "1.2.3");
  EXPECT_EQ(to_string(FirmwareVersion{255, 0, 10}), "255.0.10");
  EXPECT_EQ(to_string(std::optional<FirmwareVersion>{}), "");
}

// --- pipelines ---

TEST(PipelineConfigsTest, TwelvePipelinesOnQvx2AndFourteenOnOthers) {
  // QVX2 (type 7) has 12 pipelines; XQT1 (6) and Unknown (0) both have 14.
  for (const auto& [type, count] : {std::pair{7, 12}, std::pair{6, 14}, std::pair{0, 14}}) {
    BoardSimulator simulator(default_board(static_cast<std::uint8_t>(type)));
    auto device = open_board(BoardDescriptor{}, simulator);
    ASSERT_TRUE(device.has_value());
    const auto configs = read_pipeline_configs(*device);
    ASSERT_TRUE(configs.has_value());
    EXPECT_EQ(static_cast<int>(configs->size()), count);
    const auto model = simulator.model();
    EXPECT_EQ(*configs, model.pipelines);
    std::vector<Bytes> requests;
    // One request per pipeline in index order, 0x01 0x10 <index> 0x00; the comparison below drops
    // the first write, which is open_board's device-information request.
    for (int p = 0; p < count; ++p) {
      requests.push_back({0x01, 0x10, static_cast<std::uint8_t>(p), 0x00});
    }
    const auto written = simulator.written();
    EXPECT_EQ(std::vector<Bytes>(written.begin() + 1, written.end()), requests);
  }
}

TEST(PipelineConfigsTest, ReplyFieldsDecodeAsTabled) {
  // skip = 2 lets pipelines 0 and 1 through, so this reply answers the request for pipeline 2.
  Fault reply = fault(FaultKind::ReplyBytes, kCmdReadPipeline, 2);
  //            id    pipe  src   int   min         max         am    filt  am_freq     hash
  reply.bytes = {0x10, 0x05, 0x10, 0x50, 0x00, 0x14, 0x4E, 0x20, 0x02, 0x04, 0x00, 0xFA, 1, 2, 3, 4};
  BoardSimulator simulator(default_board(7));
  simulator.add_fault(reply);
  auto device = open_board(BoardDescriptor{}, simulator);
  const auto configs = read_pipeline_configs(*device);
  ASSERT_TRUE(configs.has_value());
  // Traced from the bytes: intensity 0x50 = 80, min 0x0014 = 20, max 0x4E20 = 20000, am_freq
  // 0x00FA = 250, with 16-bit fields read high byte first.
  const PipelineConfig expected{PipelineId::Actuator4,
                                SourceId::LeftAnalogInput,
                                80,
                                20,
                                20000,
                                FilterType::Headset,
                                false,  // 2 is not 1
                                250,
                                {1, 2, 3, 4}};
  EXPECT_EQ((*configs)[2], expected);  // pipeline id from the reply, not from the request (2)
}

TEST(PipelineConfigsTest, FirstBadReplyStopsWithItsText) {
  struct Case {
    const char* name;
    Fault fault;
    BoardError error;
  };
  const auto bad = [](Bytes bytes) {
    // Each bad reply answers pipeline 3 after three good ones; ReplyBytes replies are not judged
    // short (unlike ShortReply with the same four bytes below), so the field checks are what fail.
    Fault f = fault(FaultKind::ReplyBytes, kCmdReadPipeline, 3);
    f.bytes = std::move(bytes);
    return f;
  };
  Fault wrong_id = fault(FaultKind::WrongReplyId, kCmdReadPipeline, 3);
  wrong_id.reply_id = 0x11;
  // 14 is rejected as a pipeline id, 8 and 18 as source ids and 5 as a filter type; the text gives
  // the value in decimal.
  const Case cases[] = {
      {"pipeline id", bad({0x10, 14, 0, 80}), BoardError::decode("unsupport pipeline id 14")},
      {"source 8", bad({0x10, 3, 8, 80}), BoardError::decode("unsupport source id 8")},
      {"source 18", bad({0x10, 3, 18, 80}), BoardError::decode("unsupport source id 18")},
      {"filter", bad({0x10, 3, 0, 80, 0, 20, 0, 20, 0, 5}), BoardError::decode("unsupport filter type 5")},
      {"reply id", wrong_id, BoardError::decode("Recived ReportID : 17")},
      {"short reply",
       [] {
         Fault f = fault(FaultKind::ShortReply, kCmdReadPipeline, 3);
         f.bytes = {0x10, 3, 0, 80};
         return f;
       }(),
       BoardError::decode("short reply 0x10: 4 of 16 bytes")},
      {"no reply", fault(FaultKind::NoReply, kCmdReadPipeline, 3),
       BoardError::decode("Recived ReportID : 0")},
      {"read fails", fault(FaultKind::ReadError, kCmdReadPipeline, 3), BoardError::not_connected()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoardSimulator simulator(default_board(6));
    simulator.add_fault(c.fault);
    auto device = open_board(BoardDescriptor{}, simulator);
    const auto configs = read_pipeline_configs(*device);
    ASSERT_FALSE(configs.has_value());
    EXPECT_EQ(configs.error(), c.error);
    EXPECT_EQ(test::count_of(test::commands_written(simulator), kCmdReadPipeline), 4);  // 0..3, then stop
  }
}

// --- reply matching ---

TEST(ExchangeTest, LateReplyOfATimedOutRequestIsSkippedByItsId) {
  BoardSimulator simulator(default_board(7));
  // The versions reply is held back until after the next write, so this exchange times out and
  // returns an all-zero reply, whose id reads as 0.
  simulator.add_fault(fault(FaultKind::ReplyAfterNextWrite, kCmdFirmwareVersions));
  auto device = open_board(BoardDescriptor{}, simulator);
  EXPECT_EQ(read_firmware_versions(*device).error(), BoardError::decode("Recived ReportID : 0"));
  // The 0x05 reply now arrives just after the next request, ahead of that request's own reply.
  const auto configs = read_pipeline_configs(*device);
  // Reading the pipelines succeeds only because exchange_report drops a reply whose id does not
  // belong to the command it sent.
  ASSERT_TRUE(configs.has_value()) << configs.error().debug_text();
  EXPECT_EQ(configs->size(), 12u);
}

TEST(ExchangeTest, LateAcknowledgementNeverAcknowledgesTheNextWrite) {
  // The two pipeline writes differ only in the pipeline byte, so one write's acknowledgement
  // cannot be told from the other's by its content.
  const Bytes write_a{0x01, 0x11, 0x02, 0x00, 0x50, 0x00, 0x14, 0x4E, 0x20,
                      0x03, 0x00, 0x00, 0xFA, 0,    0,    0,    0};
  Bytes write_b = write_a;
  write_b[2] = 0x03;
  BoardSimulator simulator(default_board(6));
  simulator.add_fault(fault(FaultKind::DelayedReply, kCmdWritePipeline));  // ack after the read timed out
  simulator.add_fault(fault(FaultKind::NoReply, kCmdWritePipeline, 1));    // the second write gets none
  // The only 0x08 the second write could see is the late one meant for the first.
  auto device = open_board(BoardDescriptor{}, simulator);
  EXPECT_EQ((*exchange_report(*device, write_a))[0], 0);  // timed out; its 0x08 comes later
  EXPECT_EQ((*exchange_report(*device, write_b))[0], 0);  // the stale 0x08 is not its answer
}

TEST(ExchangeTest, RepliesToAnotherHandleAreNotTaken) {
  const Bytes write{0x01, 0x11, 0x02, 0x00, 0x50, 0x00, 0x14, 0x4E, 0x20, 0x03, 0x00, 0x00, 0xFA, 0, 0, 0, 0};
  BoardSimulator simulator(default_board(6));
  auto first = open_board(BoardDescriptor{}, simulator);
  // Both handles sit on one simulator, and each receives every reply.
  auto second = open_board(BoardDescriptor{}, simulator);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ((*exchange_report(*first, write))[0], kAckReplyId);  // also lands in the second handle's queue
  // The NoReply fault hits the next write-pipeline request, which is the second handle's.
  simulator.add_fault(fault(FaultKind::NoReply, kCmdWritePipeline));
  // The first exchange's acknowledgement, still queued for the second handle, must be dropped
  // rather than returned.
  EXPECT_EQ((*exchange_report(*second, write))[0], 0);
}

TEST(ExchangeTest, UnknownCommandTakesTheFirstReplyAndTimeoutGivesZeros) {
  BoardSimulator simulator(default_board(6));
  auto device = open_board(BoardDescriptor{}, simulator);
  // An unsolicited report is queued before the request goes out.
  simulator.push_input_report(padded({0x42, 1, 2}));
  const Bytes odd{0x01, 0x77, 0x00};
  EXPECT_EQ(test::bytes_of(*exchange_report(*device, odd)), Bytes(kReportSize, 0));  // queued report drained
  // A command with no known reply id waits 800 ms for its answer.
  EXPECT_EQ(simulator.reads().back().timeout, 800ms);
}

// A handle that checks, while its reply is awaited, whether another thread could take the lock.
class LockProbe final : public HidConnection {
 public:
  // Starts another thread that tries to take the board lock; if exchange_report holds the lock
  // across write and read, that thread cannot finish while the read is waiting.
  support::Result<std::size_t, std::string> write(std::span<const std::uint8_t> report) override {
    other_ = std::async(std::launch::async, [] { auto lock = lock_board(); });
    return report.size();
  }
  support::Result<std::size_t, std::string> read(std::span<std::uint8_t>,
                                                 std::chrono::milliseconds timeout) override {
    // Only the waiting read checks; if the other thread is still pending after 50 ms, the lock was
    // held at that moment.
    if (timeout > 0ms && other_.valid()) {
      blocked_while_waiting_ = other_.wait_for(50ms) == std::future_status::timeout;
    }
    // Returning zero bytes makes the exchange time out with an all-zero reply.
    return std::size_t{0};
  }
  bool blocked_while_waiting() {
    other_.get();  // takes the lock once the exchange has released it
    return blocked_while_waiting_;
  }

 private:
  std::future<void> other_;
  bool blocked_while_waiting_ = false;
};

TEST(ExchangeTest, BoardLockIsHeldFromTheWriteUntilTheReply) {
  LockProbe probe;
  // The probe is used directly as the HidConnection, with no simulator involved.
  EXPECT_EQ((*exchange_report(probe, kFirmwareVersionsRequest))[0], 0);
  EXPECT_TRUE(probe.blocked_while_waiting());
}

TEST(ExchangeTest, HandlesOnSeveralThreadsGetTheirOwnReplies) {
  // Every handle sees every reply; two threads asking for different pipelines get replies with the
  // same id but different content, so only serialised exchanges keep them apart.
  BoardSimulator simulator(default_board(6));
  // Counts failed opens, wrong reply ids, wrong pipeline numbers and failed version reads across
  // all three threads.
  std::atomic<int> mismatches{0};
  // The latch holds every thread until all three handles are open, so each handle is present for
  // the whole run and receives the other threads' replies.
  support::testing::Latch opened(3);
  const auto pipelines = [&](int offset) {
    auto device = open_board(BoardDescriptor{}, simulator);
    opened.arrive_and_wait();
    if (!device) {
      ADD_FAILURE() << "open: " << device.error().debug_text();
      ++mismatches;
      return;
    }
    for (int i = 0; i < 2000; ++i) {
      // Offsets 0 and 7 make the two threads ask for different pipelines at the same step, e.g. i
      // = 0 gives 0 and 7.
      const int p = (i + offset) % 14;
      const auto reply = exchange_report(*device, read_pipeline_request(static_cast<std::uint8_t>(p)));
      // A reply is right only if it carries the read-pipeline id and, in byte 1, the pipeline
      // number that was requested.
      if (!reply || (*reply)[0] != kCmdReadPipeline || (*reply)[1] != p) {
        ++mismatches;
      }
    }
  };
  const auto versions = [&] {
    auto device = open_board(BoardDescriptor{}, simulator);
    opened.arrive_and_wait();
    for (int i = 0; device && i < 2000; ++i) {
      if (!read_firmware_versions(*device)) {
        ++mismatches;
      }
    }
  };
  std::thread a(pipelines, 0);
  std::thread b(pipelines, 7);
  std::thread c(versions);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace board
