/*
 * Implements the request and reply protocol with the board over fixed-size HID reports. Each
 * exchange takes the board lock, drains stale input, writes one request, then reads until a reply
 * with the expected id arrives, a read fails, or one shared time budget runs out. open_board uses
 * the same drain-and-write pattern to read the device-information reply and builds a BoardDevice
 * from its uid, key and board type. The firmware-version and pipeline readers go through
 * exchange_report and decode fixed byte offsets of the reply.
 */
#include "board/reports.hpp"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "board/board_lock.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace board {
namespace {

using std::chrono::milliseconds;

// Bound on the reports one exchange reads past: a device that keeps sending cannot hold it forever.
// Above the input queue of a handle (64 reports on hidraw, 32 by default on Windows), so a drain
// empties a full queue.
constexpr int kMaxSkippedReports = 256;

// Gives two lowercase hex digits, high nibble first; for example 0x3A gives "3a".
std::string hex_byte(std::uint8_t value) {
  constexpr char kDigits[] = "0123456789abcdef";
  return {kDigits[value >> 4], kDigits[value & 0x0F]};
}

// The logger is created once, on the first call, and every later call shares it.
spdlog::logger& hid_log() {
  static const auto log = support::logger("board::hid");
  return *log;
}

// Discards the input reports already queued on the handle: replies that came too late for an
// earlier exchange, or that answered a request made on another handle.
void drain(HidConnection& device) {
  // Each read has a zero timeout, so the loop stops as soon as the queue is empty; a failed read
  // also ends the drain.
  for (int i = 0; i < kMaxSkippedReports; ++i) {
    Report stale{};
    const auto got = device.read(stale, milliseconds{0});
    if (!got || *got == 0) {
      return;
    }
    hid_log().debug("exchange: discarded queued reply 0x{:02x}", stale[0]);
  }
}

// Reads a big-endian 16-bit value from bytes at and at+1; for example 0x01, 0xF4 gives 500.
std::uint16_t be16(const Report& reply, std::size_t at) {
  return static_cast<std::uint16_t>((reply[at] << 8) | reply[at + 1]);
}

// Takes three consecutive bytes starting at at, in the order the FirmwareVersion aggregate
// declares them.
FirmwareVersion version_at(const Report& reply, std::size_t at) {
  return FirmwareVersion{reply[at], reply[at + 1], reply[at + 2]};
}

BoardError wrong_reply(std::uint8_t id) {
  return BoardError::decode("Recived ReportID : " + std::to_string(id));
}

// Reply layout: byte 0 is the command id, 1 the pipeline, 2 the source, 3 the intensity, 4-5 min
// freq, 6-7 max freq, 8 the AM flag (only the value 1 counts as on), 9 the filter type, 10-11 AM
// freq, 12-15 the hash code. Any unknown id is rejected before a config is built.
support::Result<PipelineConfig, BoardError> decode_pipeline(const Report& reply) {
  if (reply[0] != kCmdReadPipeline) {
    return support::fail(wrong_reply(reply[0]));
  }
  const auto pipeline = pipeline_id_from_byte(reply[1]);
  if (!pipeline) {
    return support::fail(BoardError::decode("unsupport pipeline id " + std::to_string(reply[1])));
  }
  const auto source = source_id_from_byte(reply[2]);
  if (!source) {
    return support::fail(BoardError::decode("unsupport source id " + std::to_string(reply[2])));
  }
  const auto filter = filter_type_from_byte(reply[9]);
  if (!filter) {
    return support::fail(BoardError::decode("unsupport filter type " + std::to_string(reply[9])));
  }
  PipelineConfig config;
  config.pipeline_id = *pipeline;
  config.source_id = *source;
  config.intensity = reply[3];
  config.min_freq = be16(reply, 4);
  config.max_freq = be16(reply, 6);
  config.is_am_enable = reply[8] == 1;
  config.filter_type = *filter;
  config.am_freq = be16(reply, 10);
  config.hash_code = {reply[12], reply[13], reply[14], reply[15]};
  return config;
}

}  // namespace

// The four bytes are the report id, the read command, the pipeline index and a zero pad.
std::array<std::uint8_t, 4> read_pipeline_request(std::uint8_t pipeline) {
  return {kReportId, kCmdReadPipeline, pipeline, 0x00};
}

// Data commands are answered with their own id; the write and transfer-status commands share the
// acknowledgement id. Any other command has no known reply, so exchange_report accepts the first
// reply it reads.
std::optional<std::uint8_t> reply_id_for(std::uint8_t command) {
  switch (command) {
    case kCmdDeviceInfo:
    case kCmdFirmwareVersions:
    case kCmdReadPipeline:
    case kCmdLogs:
    case kCmdStatistics:
      return command;
    case kCmdWritePipeline:
    case kCmdLegacyWritePipeline:
    case kCmdTransferStatus:
      return kAckReplyId;
    default:
      return std::nullopt;
  }
}

// The legacy product id is chosen when the variable is set to a value that is valid UTF-8; an
// unset variable or invalid UTF-8 keeps the current id.
bool legacy_board_requested() {
  const char* value = std::getenv(kLegacyBoardVariable);
  return value != nullptr && support::is_valid_utf8(value);
}

// No serial number is given, so open_board passes a null serial and the transport selects by
// vendor and product id alone.
BoardDescriptor board_descriptor() {
  return BoardDescriptor{kVendorId, legacy_board_requested() ? kLegacyProductId : kProductId, std::nullopt};
}

BoardDevice::BoardDevice(HidHandle device, const std::array<std::uint8_t, 16>& board_uid,
                         const std::array<std::uint8_t, 8>& board_key, std::uint16_t vendor_id,
                         std::uint16_t product_id, BoardType board_type, support::Clock& clock)
    : device_(std::move(device)),
      board_uid_(board_uid),
      board_key_(board_key),
      vendor_id_(vendor_id),
      product_id_(product_id),
      board_type_(board_type),
      clock_(&clock) {}

support::Result<BoardDevice, BoardError> open_board(const BoardDescriptor& descriptor,
                                                    HidTransport& transport, support::Clock& clock) {
  // A failed init is reported as HIDLayerError with the transport's text.
  if (auto ready = transport.init(); !ready) {
    return support::fail(BoardError::hid_layer(ready.error()));
  }
  auto opened = transport.open(descriptor.vendor_id, descriptor.product_id,
                               descriptor.serial_number ? &*descriptor.serial_number : nullptr);
  if (!opened) {
    return support::fail(BoardError::hid_layer("Error on HIDAPI.open: " + opened.error()));
  }
  HidHandle device = std::move(*opened);
  {
    // The board lock is held across drain, write and reads, so no other exchange can interleave
    // its request or replies with this one.
    auto lock = lock_board();
    drain(*device);
    // A failed write is only logged; the reads below then find no matching reply, and the call
    // ends in InitializeError.
    if (auto written = device->write(kDeviceInfoRequest); !written) {
      hid_log().debug("open board: device-information request not written: {}", written.error());
    }
    // Makes up to kDeviceInfoReads attempts; it skips a reply when the read fails, when the reply
    // is short, or when it carries another id.
    for (int attempt = 0; attempt < kDeviceInfoReads; ++attempt) {
      Report reply{};
      const auto got = device->read(reply, kDeviceInfoTimeout);
      if (!got || *got < kDeviceInfoReplyBytes || reply[0] != kCmdDeviceInfo) {
        continue;
      }
      std::array<std::uint8_t, 16> uid{};
      std::array<std::uint8_t, 8> key{};
      // Device-information layout: byte 2 holds the board type code, bytes 4-19 the 16-byte uid
      // and bytes 20-27 the 8-byte key.
      std::copy(reply.begin() + 4, reply.begin() + 20, uid.begin());
      std::copy(reply.begin() + 20, reply.begin() + 28, key.begin());
      return BoardDevice(std::move(device), uid, key, descriptor.vendor_id, descriptor.product_id,
                         board_type_from_code(reply[2]), clock);
    }
  }
  // The handle is closed before the failure is returned.
  device.reset();
  return support::fail(BoardError::initialize("Error on get device info"));
}

support::Result<Report, BoardError> exchange_report(HidConnection& device,
                                                    std::span<const std::uint8_t> request,
                                                    support::Clock& clock, std::size_t needed) {
  auto lock = lock_board();
  drain(device);
  if (auto written = device.write(request); !written) {
    hid_log().debug("exchange: request not written: {}", written.error());
  }
  // Byte 0 of a request is the report id and byte 1 the command. A request shorter than two bytes
  // has no expected id, so any reply matches it.
  const auto expected = request.size() >= 2 ? reply_id_for(request[1]) : std::nullopt;
  // One deadline covers the whole exchange: each skipped reply shrinks the timeout of the next
  // read instead of restarting it.
  const auto deadline = clock.steady_now() + kExchangeTimeout;
  auto remaining = kExchangeTimeout;
  Report last{};
  for (int i = 0; i < kMaxSkippedReports; ++i) {
    Report reply{};
    const auto got = device.read(reply, remaining);
    // A failed read is reported as Timeout, not as a HID error.
    if (!got) {
      return support::fail(BoardError::timeout());
    }
    // Zero bytes means nothing arrived in time. The last skipped reply, or an all-zero report if
    // none was skipped, is returned as success, so callers must check reply[0].
    if (*got == 0) {
      return last;
    }
    if (!expected || reply[0] == *expected) {
      // The rest of a short reply reads as zeros: refuse it rather than decode them as data.
      if (*got < needed) {
        return support::fail(BoardError::decode("short reply 0x" + hex_byte(reply[0]) + ": " +
                                                std::to_string(*got) + " of " + std::to_string(needed) +
                                                " bytes"));
      }
      return reply;
    }
    // The mismatched reply is kept so that it can be returned if no match ever comes.
    hid_log().debug("exchange (command 0x{:02x}): skipped reply 0x{:02x}", request[1], reply[0]);
    last = reply;
    // The remainder is rounded up, so 0.4 ms left still gives a 1 ms read. A deadline already
    // passed gives zero or less and ends the loop.
    remaining = std::chrono::ceil<milliseconds>(deadline - clock.steady_now());
    if (remaining <= milliseconds{0}) {
      break;
    }
  }
  // After kMaxSkippedReports mismatches, or once the deadline passes, the last mismatched reply is
  // returned as success.
  return last;
}

support::Result<Report, BoardError> exchange_report(BoardDevice& device,
                                                    std::span<const std::uint8_t> request,
                                                    std::size_t needed) {
  // Uses the board's own handle and clock.
  return exchange_report(device.device(), request, device.clock(), needed);
}

support::Result<FirmwareInfo, BoardError> read_firmware_versions(BoardDevice& device) {
  const auto reply = exchange_report(device, kFirmwareVersionsRequest, kFirmwareVersionsReplyBytes);
  if (!reply) {
    // Decode errors, such as a short reply, pass through unchanged; any other failure, including
    // Timeout, is reported as NotConnected.
    if (reply.error().kind == BoardErrorKind::Decode) {
      return support::fail(reply.error());
    }
    return support::fail(BoardError::not_connected());
  }
  const Report& r = *reply;
  if (r[0] != kCmdFirmwareVersions) {
    return support::fail(wrong_reply(r[0]));
  }
  FirmwareInfo info;
  // Bytes 1-3 hold the main MCU version and bytes 4-6 the bootloader version.
  info.mcu_main = version_at(r, 1);
  info.bootloader = version_at(r, 4);
  // Bytes 7 and 11 are presence markers. The backup MCU version (bytes 8-10) and the FPGA version
  // (bytes 12-14) are set only when their marker is 0x55; otherwise they stay empty.
  if (r[7] == 0x55) {
    info.mcu_backup = version_at(r, 8);
  }
  if (r[11] == 0x55) {
    info.fpga = version_at(r, 12);
  }
  return info;
}

support::Result<std::vector<PipelineConfig>, BoardError> read_pipeline_configs(BoardDevice& device) {
  // Runs one exchange per pipeline index from 0 to count-1; the first failure abandons the whole
  // list, so a partial list is never returned.
  const int count = pipeline_count(device.board_type());
  std::vector<PipelineConfig> configs;
  configs.reserve(static_cast<std::size_t>(count));
  for (int p = 0; p < count; ++p) {
    const auto reply =
        exchange_report(device, read_pipeline_request(static_cast<std::uint8_t>(p)), kPipelineReplyBytes);
    if (!reply) {
      if (reply.error().kind == BoardErrorKind::Decode) {
        return support::fail(reply.error());
      }
      return support::fail(BoardError::not_connected());
    }
    auto config = decode_pipeline(*reply);
    if (!config) {
      return support::fail(std::move(config.error()));
    }
    configs.push_back(*config);
  }
  return configs;
}

// Two upper-case digits per byte with no separators; for example {0x0A, 0xFF} gives "0AFF", and an
// empty span gives an empty string.
std::string hex_upper(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string board_uid_hex(const BoardDevice& device) {
  return hex_upper(device.board_uid());
}
std::string board_key_hex(const BoardDevice& device) {
  return hex_upper(device.board_key());
}

}  // namespace board
