#pragma once
// The board's HID link: which device is the board, opening it with the device-information
// handshake, the one-report exchange every query uses, the firmware-version and pipeline queries,
// and the hexadecimal forms of the board's identifiers.
//
// Reports: every request is an output report whose byte 0 is the report id 0x01 and byte 1 the
// command; multi-byte numbers are big-endian. Every reply is read into a zeroed 64-byte buffer whose
// byte 0 names the command answered, or 0x08 for the acknowledgement of a write. A read that gets no
// report in time leaves the buffer zero, so its reply id is 0.
//
// Every user opens its own BoardDevice for one piece of work and drops it; nothing keeps the board
// open between operations. Exchanges on different handles are serialised by lock_board().
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "board/error.hpp"
#include "board/transport.hpp"
#include "board/types.hpp"
#include "support/clock.hpp"
#include "support/result.hpp"

namespace board {

inline constexpr std::uint16_t kVendorId = 0x1FC9;
inline constexpr std::uint16_t kProductId = 0x832B;
inline constexpr std::uint16_t kLegacyProductId = 0x0099;
inline constexpr const char* kLegacyBoardVariable = "TARVIK_LEGACY_BOARD";

inline constexpr std::size_t kReportSize = 64;
using Report = std::array<std::uint8_t, kReportSize>;

inline constexpr std::uint8_t kReportId = 0x01;
inline constexpr std::uint8_t kAckReplyId = 0x08;

// Command bytes (request byte 1).
inline constexpr std::uint8_t kCmdFirmwareVersions = 0x05;
inline constexpr std::uint8_t kCmdLegacyWritePipeline = 0x03;
inline constexpr std::uint8_t kCmdDataChunk = 0x07;  // also the end-transfer report
inline constexpr std::uint8_t kCmdDeviceInfo = 0x09;
inline constexpr std::uint8_t kCmdTransferStatus = 0x0D;
inline constexpr std::uint8_t kCmdBeginTransfer = 0x0E;
inline constexpr std::uint8_t kCmdLogs = 0x0F;
inline constexpr std::uint8_t kCmdReadPipeline = 0x10;
inline constexpr std::uint8_t kCmdWritePipeline = 0x11;
inline constexpr std::uint8_t kCmdStatistics = 0x13;

inline constexpr std::array<std::uint8_t, 3> kDeviceInfoRequest{kReportId, kCmdDeviceInfo, 0x00};
inline constexpr std::array<std::uint8_t, 3> kFirmwareVersionsRequest{kReportId, kCmdFirmwareVersions, 0x00};
inline constexpr std::array<std::uint8_t, 3> kLogsRequest{kReportId, kCmdLogs, 0x00};
inline constexpr std::array<std::uint8_t, 3> kStatisticsRequest{kReportId, kCmdStatistics, 0x00};
inline constexpr std::array<std::uint8_t, 3> kTransferStatusRequest{kReportId, kCmdTransferStatus, 0x00};
// 01 10 p 00: read pipeline p.
std::array<std::uint8_t, 4> read_pipeline_request(std::uint8_t pipeline);

// The reply id that answers a request with this command byte: the command itself for queries,
// 0x08 for writes and the transfer-status query; nothing for reports the board does not answer.
std::optional<std::uint8_t> reply_id_for(std::uint8_t command);

// Read time-outs of the link.
// The bytes each reply must carry: up to its last field (a shorter reply is refused, not zero-filled).
inline constexpr std::size_t kDeviceInfoReplyBytes = 28;  // id, -, type, -, uid[16], key[8]
inline constexpr std::size_t kFirmwareVersionsReplyBytes =
    15;  // id, main[3], boot[3], 0x55, backup[3], 0x55, fpga[3]
inline constexpr std::size_t kPipelineReplyBytes = 16;       // id ... hash[4]
inline constexpr std::size_t kTransferStatusReplyBytes = 5;  // id, status (32 bits)

inline constexpr std::chrono::milliseconds kExchangeTimeout{800};
inline constexpr std::chrono::milliseconds kDeviceInfoTimeout{200};
inline constexpr int kDeviceInfoReads = 3;

// True when TARVIK_LEGACY_BOARD is set to any value that is valid Unicode (UTF-8), the empty one
// included; its content is not looked at. Read anew on every call.
bool legacy_board_requested();

struct BoardDescriptor {
  std::uint16_t vendor_id = kVendorId;
  std::uint16_t product_id = kProductId;
  std::optional<std::wstring> serial_number;  // none: the first device with the ids
};

// Vendor 0x1FC9, product 0x832B (0x0099 when legacy_board_requested()), no serial number.
BoardDescriptor board_descriptor();

// An opened board. Owns its HID device exclusively; destroying it closes the device.
// Used by one thread at a time.
class BoardDevice {
 public:
  BoardDevice(HidHandle device, const std::array<std::uint8_t, 16>& board_uid,
              const std::array<std::uint8_t, 8>& board_key, std::uint16_t vendor_id, std::uint16_t product_id,
              BoardType board_type, support::Clock& clock);

  BoardDevice(BoardDevice&&) noexcept = default;
  BoardDevice& operator=(BoardDevice&&) noexcept = default;

  HidConnection& device() { return *device_; }
  const std::array<std::uint8_t, 16>& board_uid() const { return board_uid_; }  // reply bytes 4..19
  const std::array<std::uint8_t, 8>& board_key() const { return board_key_; }   // reply bytes 20..27
  std::uint16_t vendor_id() const { return vendor_id_; }
  std::uint16_t product_id() const { return product_id_; }
  BoardType board_type() const { return board_type_; }
  support::Clock& clock() const { return *clock_; }

 private:
  HidHandle device_;
  std::array<std::uint8_t, 16> board_uid_;
  std::array<std::uint8_t, 8> board_key_;
  std::uint16_t vendor_id_;
  std::uint16_t product_id_;
  BoardType board_type_;
  support::Clock* clock_;
};

// Opens the board and identifies it: writes 01 09 00 once (a write failure is ignored) and reads up
// to three times, 200 ms each, until a reply with id 0x09 arrives (other replies are discarded).
// Errors: HIDLayerError with the library's text when it cannot be initialised;
// HIDLayerError "Error on HIDAPI.open: <text>" when no device opens; InitializeError
// "Error on get device info" (device closed) when no 0x09 reply comes. Blocks up to ~600 ms.
support::Result<BoardDevice, BoardError> open_board(const BoardDescriptor& descriptor,
                                                    HidTransport& transport = default_transport(),
                                                    support::Clock& clock = support::system_clock());

// One request and its reply. Input reports already queued on the handle (stale replies of an
// earlier, timed-out exchange, or replies to another handle) are discarded first; the request is
// written (a write failure is ignored); then reports are read for up to 800 ms until one carries the
// reply id of the request (reply_id_for), others being skipped. The result is the 64-byte reply, or
// the last skipped report when the expected one never came, or 64 zero bytes when nothing came.
// A failing read gives Timeout; the expected reply with fewer than `needed` bytes gives Decode
// "short reply 0x<id>: <n> of <needed> bytes". Holds lock_board() for the whole exchange.
support::Result<Report, BoardError> exchange_report(BoardDevice& device,
                                                    std::span<const std::uint8_t> request,
                                                    std::size_t needed = 1);
// The same on a bare handle (the firmware transfer's handles).
support::Result<Report, BoardError> exchange_report(HidConnection& device,
                                                    std::span<const std::uint8_t> request,
                                                    support::Clock& clock = support::system_clock(),
                                                    std::size_t needed = 1);

// Report 0x05. A failed exchange gives NotConnected; a reply id other than 0x05 gives Decode
// "Recived ReportID : <id>"; a short reply gives Decode.
support::Result<FirmwareInfo, BoardError> read_firmware_versions(BoardDevice& device);

// Reports 0x10 for pipelines 0..13 (0..11 on a QVX2), in order; the first failure discards the list.
// A failed exchange gives NotConnected; Decode texts: "Recived ReportID : <id>",
// "unsupport pipeline id <n>", "unsupport source id <n>", "unsupport filter type <n>".
// Each entry's pipeline id comes from its reply, not from the request.
support::Result<std::vector<PipelineConfig>, BoardError> read_pipeline_configs(BoardDevice& device);

// board_uid as 32 and board_key as 16 upper-case hexadecimal digits, in byte order.
std::string board_uid_hex(const BoardDevice& device);
std::string board_key_hex(const BoardDevice& device);
std::string hex_upper(std::span<const std::uint8_t> bytes);

}  // namespace board
