#pragma once
// An in-process model of the board behind the HidTransport seam. It answers every report the
// programs send: device information, firmware versions, pipelines (read, write, legacy write),
// logs, statistics, transfer status, and the firmware transfer (begin, chunks acknowledged per
// group, end) after which the board restarts: it disappears for restart_duration of the clock and
// comes back with the new image's version.
//
// Like hidraw, every open handle receives a copy of every input report, up to 64 queued per handle
// (newer reports are dropped while the queue is full). Reads never block in real
// time: a read with nothing queued returns "no data" at once, as a timed-out read would.
//
// Faults are scripted per request command (byte 1 of the written report). Each fault passes over
// `skip` matching occasions, then applies to `times` occasions (kAlways: every one).
// Thread-safe: every member may be called from any thread.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/configs.hpp"
#include "board/reports.hpp"
#include "board/transport.hpp"
#include "board/types.hpp"
#include "support/clock.hpp"

namespace board::testing {

struct BoardLogsModel {
  std::uint8_t firmware_type = 1;
  std::uint16_t boot_counter = 42;
  std::uint16_t watchdog_counter = 1;
  std::uint16_t exit_counter = 7;
  std::uint16_t bl_hf_counter = 0;
  std::uint16_t fw_hf_counter = 2;
};

struct BoardStatisticsModel {
  std::uint16_t voltage_level = 12100;
  std::uint16_t current_level = 850;
  std::uint16_t power_level = 10285;
  std::uint16_t board_temp = 41;
  std::uint32_t boot_counter = 42;
  std::uint32_t minute_counter = 98765;
  std::uint16_t max_ever_volt = 12600;
  std::uint16_t max_ever_current = 2100;
  std::uint16_t max_ever_power = 26460;
  std::uint16_t max_ever_temp = 63;
};

struct BoardModel {
  bool present = true;
  std::uint16_t vendor_id = kVendorId;
  std::uint16_t product_id = kProductId;
  std::string path = "/dev/hidraw-sim0";
  std::wstring usb_serial;      // the USB serial-number string (hidapi's), not the board key
  std::uint8_t board_type = 7;  // byte 2 of the device-information reply, as sent
  std::array<std::uint8_t, 16> board_uid{};
  std::array<std::uint8_t, 8> board_key{};
  FirmwareInfo versions;
  std::vector<PipelineConfig> pipelines;                        // answers pipeline numbers 0..size-1
  std::map<std::uint8_t, LegacyPipelineConfig> legacy_outputs;  // filled by legacy writes
  BoardLogsModel logs;
  BoardStatisticsModel statistics;
  std::uint32_t transfer_status = 0;  // 0: ready for a transfer
  std::chrono::milliseconds restart_duration{1000};
};

// A board of this type with plausible identity and versions and a factory pipeline setting that
// differs from the application's configuration: type 7 has 12 pipelines, main/backup 3.1.0 and FPGA
// 2.0.1; type 6 has 14 pipelines and no FPGA; any other type 14 pipelines, main 2.4.0, no backup.
BoardModel default_board(std::uint8_t board_type = 7);

enum class FaultKind : std::uint8_t {
  NoReply,              // the request is not answered (the read times out)
  WrongReplyId,         // the reply carries `reply_id` as its byte 0
  ReplyBytes,           // the reply is `bytes` (zero-padded to 64)
  ShortReply,           // the reply is `bytes` as they are: a report shorter than 64 bytes
  DelayedReply,         // the reply arrives after `reads` reads waiting for it have timed out
  ReplyAfterNextWrite,  // the reply arrives right after the next request is written (stale reply)
  WriteError,           // the write fails; the board never sees the request
  ReadError,            // a read (time-out > 0) after a request with this command fails
  Unplug,               // the board vanishes on this request, for `duration` (0: until plug())
  AckStatus,            // a group acknowledgement carries `status` (occasions: groups)
  NoAck,                // a group gets no acknowledgement (occasions: groups)
  InitError,            // the HID layer cannot be initialised (occasions: init calls)
  OpenError,            // opening the board fails (occasions: open calls)
};

inline constexpr int kAlways = -1;

struct Fault {
  FaultKind kind = FaultKind::NoReply;
  std::optional<std::uint8_t> command;  // none: every command
  int skip = 0;
  int times = 1;
  std::uint8_t reply_id = 0;              // WrongReplyId
  std::vector<std::uint8_t> bytes;        // ReplyBytes, ShortReply
  int reads = 1;                          // DelayedReply
  std::uint32_t status = 0;               // AckStatus
  std::chrono::milliseconds duration{0};  // Unplug
};

const char* to_string(FaultKind kind);  // "no_reply", "wrong_reply_id", ... (the scenario names)
std::optional<FaultKind> fault_kind_from_name(std::string_view name);

struct ReadRecord {
  int connection = 0;
  std::chrono::milliseconds timeout{0};
  std::size_t capacity = 0;
  std::size_t returned = 0;  // 0: nothing came
  bool failed = false;
  std::uint8_t first_byte = 0;
};

struct TransferRecord {
  std::uint8_t image_flags = 0;
  std::uint32_t announced_size = 0;
  std::vector<std::uint8_t> image;  // bytes received, in order, retried groups replaced
  int groups = 0;                   // groups completed
  bool complete = false;            // ended with exactly the announced size
};

class BoardSimulator final : public HidTransport {
 public:
  explicit BoardSimulator(BoardModel model = default_board(),
                          support::Clock& clock = support::system_clock());
  ~BoardSimulator() override;
  BoardSimulator(const BoardSimulator&) = delete;
  BoardSimulator& operator=(const BoardSimulator&) = delete;

  // HidTransport
  support::Result<void, std::string> init() override;
  support::Result<std::vector<HidDeviceInfo>, std::string> enumerate(std::uint16_t vendor_id,
                                                                     std::uint16_t product_id) override;
  support::Result<HidHandle, std::string> open(std::uint16_t vendor_id, std::uint16_t product_id,
                                               const std::wstring* serial_number) override;
  support::Result<HidHandle, std::string> open_path(const std::string& path) override;

  // Script.
  void add_fault(Fault fault);
  void unplug();  // gone until plug(); open handles fail from now on
  void plug();
  void restart();  // gone for restart_duration of the clock, then back; open handles fail
  // Queues an unsolicited input report on every open handle (a stray or very late reply).
  void push_input_report(std::vector<std::uint8_t> report);
  // Other HID devices listed beside the board.
  void add_other_device(HidDeviceInfo device);
  void update(const std::function<void(BoardModel&)>& change);

  // Inspect.
  BoardModel model() const;
  bool present() const;
  std::vector<std::vector<std::uint8_t>> written() const;  // reports the board received, in order
  std::vector<ReadRecord> reads() const;
  std::vector<TransferRecord> transfers() const;  // ended transfers
  int enumerations() const;
  int opens() const;  // open attempts
  int open_connections() const;
  int restarts() const;

 private:
  struct State;
  class Connection;
  std::shared_ptr<State> state_;
};

}  // namespace board::testing
