/*
 * Simulates the board behind the HID transport by keeping every piece of shared state in one
 * mutex-guarded State object, which BoardSimulator and each Connection reach through a shared
 * pointer. A host write goes through State::write: it checks that the handle is live, applies
 * write and unplug faults, and lets handle() build the board's reply and change the model. It then
 * either broadcasts the reply to every live handle's queue or reshapes, delays or drops it
 * according to a reply fault. Reads pop from the handle's own queue. Most calls first run
 * refresh(), which brings a vanished board back once the clock passes back_at. Each vanish bumps a
 * generation number, so handles opened earlier stay dead.
 */
#include "board/testing/board_simulator.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

#include "board/configs.hpp"
#include "board/update/file.hpp"
#include "board/update/transfer.hpp"

namespace board::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

// Returned by open when the board is absent or its IDs or serial do not match.
constexpr const char* kNotFound = "No HID devices with requested VID/PID found in the system.";
// Returned by reads and writes on a handle that is no longer live.
constexpr const char* kGone = "No such device";
// Like hidraw's per-handle buffer: when it is full, newer reports are dropped.
constexpr std::size_t kInputQueueCapacity = 64;

// One table serves both to_string and fault_kind_from_name, so each kind and name must appear
// exactly once.
constexpr std::pair<FaultKind, const char*> kFaultNames[] = {
    {FaultKind::NoReply, "no_reply"},
    {FaultKind::WrongReplyId, "wrong_reply_id"},
    {FaultKind::ReplyBytes, "reply_bytes"},
    {FaultKind::ShortReply, "short_reply"},
    {FaultKind::DelayedReply, "delayed_reply"},
    {FaultKind::ReplyAfterNextWrite, "reply_after_next_write"},
    {FaultKind::WriteError, "write_error"},
    {FaultKind::ReadError, "read_error"},
    {FaultKind::Unplug, "unplug"},
    {FaultKind::AckStatus, "ack_status"},
    {FaultKind::NoAck, "no_ack"},
    {FaultKind::InitError, "init_error"},
    {FaultKind::OpenError, "open_error"},
};

// These six kinds compete for the reply of the same request in write(), so they are taken with one
// predicate.
bool is_reply_fault(FaultKind kind) {
  return kind == FaultKind::NoReply || kind == FaultKind::WrongReplyId || kind == FaultKind::ReplyBytes ||
         kind == FaultKind::ShortReply || kind == FaultKind::DelayedReply ||
         kind == FaultKind::ReplyAfterNextWrite;
}

// Big-endian; the caller must leave room for two bytes at `at`. Reply buffers are kReportSize
// bytes long.
void put_be16(Bytes& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value >> 8);
  out[at + 1] = static_cast<std::uint8_t>(value);
}

// Big-endian, for example 0x00100000 becomes 00 10 00 00.
void put_be32(Bytes& out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<std::uint8_t>(value >> 24);
  out[at + 1] = static_cast<std::uint8_t>(value >> 16);
  out[at + 2] = static_cast<std::uint8_t>(value >> 8);
  out[at + 3] = static_cast<std::uint8_t>(value);
}

// Three bytes: major, minor, build.
void put_version(Bytes& out, std::size_t at, const FirmwareVersion& version) {
  out[at] = version.major;
  out[at + 1] = version.minor;
  out[at + 2] = version.build;
}

// Big-endian, for example bytes 4E 20 give 20000. Callers check the request length first.
std::uint16_t be16(const Bytes& in, std::size_t at) {
  return static_cast<std::uint16_t>((in[at] << 8) | in[at + 1]);
}

// A zero-filled full-size report whose byte 0 is `id`.
Bytes reply_with_id(std::uint8_t id) {
  Bytes reply(kReportSize, 0);
  reply[0] = id;
  return reply;
}

// Bytes 1..4 hold the status big-endian. Requests in this file are acknowledged with 0 when
// accepted and 1 when rejected.
Bytes ack(std::uint32_t status) {
  Bytes reply = reply_with_id(kAckReplyId);
  put_be32(reply, 1, status);
  return reply;
}

// Dereferences the converted IDs, so every byte below `count` must be a valid pipeline ID. Hash
// byte 0 is the pipeline number, which makes each factory hash distinct.
std::vector<PipelineConfig> factory_pipelines(int count) {
  std::vector<PipelineConfig> pipelines;
  for (int p = 0; p < count; ++p) {
    PipelineConfig config;
    config.pipeline_id = *pipeline_id_from_byte(static_cast<std::uint8_t>(p));
    // Sources cycle through bytes 0..7, so pipeline 9 gets source 1.
    config.source_id = *source_id_from_byte(static_cast<std::uint8_t>(p % 8));
    config.intensity = 100;
    config.min_freq = 10;
    config.max_freq = 1000;
    config.filter_type = FilterType::Lowpass;
    config.is_am_enable = false;
    config.am_freq = 100;
    config.hash_code = {static_cast<std::uint8_t>(p), 0xC0, 0xFF, 0xEE};
    pipelines.push_back(config);
  }
  return pipelines;
}

}  // namespace

// Linear search; a kind missing from the table yields an empty string.
const char* to_string(FaultKind kind) {
  for (const auto& [value, name] : kFaultNames) {
    if (value == kind) {
      return name;
    }
  }
  return "";
}

// Exact, case-sensitive match; unknown names give nullopt so a caller can reject them.
std::optional<FaultKind> fault_kind_from_name(std::string_view name) {
  for (const auto& [value, text] : kFaultNames) {
    if (name == text) {
      return value;
    }
  }
  return std::nullopt;
}

BoardModel default_board(std::uint8_t board_type) {
  BoardModel model;
  model.board_type = board_type;
  // i * 0x11 gives 00, 11, 22, … FF across the 16 bytes.
  for (std::size_t i = 0; i < model.board_uid.size(); ++i) {
    model.board_uid[i] = static_cast<std::uint8_t>(i * 0x11);
  }
  model.board_key = {0x0A, 0xFF, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
  model.versions.bootloader = {1, 0, 2};
  switch (board_type) {
    case 7:
      model.versions.mcu_main = {3, 1, 0};
      model.versions.mcu_backup = FirmwareVersion{3, 1, 0};
      model.versions.fpga = FirmwareVersion{2, 0, 1};
      break;
    case 6:
      model.versions.mcu_main = {3, 1, 0};
      model.versions.mcu_backup = FirmwareVersion{3, 1, 0};
      break;
    default:
      model.versions.mcu_main = {2, 4, 0};
      break;
  }
  // The pipeline count comes from the board-type code, so an unknown type gets whatever count
  // pipeline_count assigns it.
  model.pipelines = factory_pipelines(pipeline_count(board_type_from_code(board_type)));
  return model;
}

struct BoardSimulator::State {
  // One open handle: the generation it was opened in, its pending input reports, and the command
  // byte of its last write, which ReadError matching and resend detection use.
  struct Link {
    std::uint64_t generation = 0;
    std::deque<Bytes> queue;
    std::optional<std::uint8_t> last_command;
  };
  // A reply held for one connection until `reads_left` timed-out reads on that connection have
  // passed.
  struct Delayed {
    Bytes report;
    int connection = 0;
    int reads_left = 0;
  };
  // The firmware transfer being received; it is reset whenever the board vanishes.
  struct Transfer {
    std::uint8_t flags = 0;
    std::uint32_t size = 0;
    Bytes data;                            // completed groups
    std::vector<std::size_t> group_sizes;  // of the completed groups, for replacing a resent one
    Bytes group;                           // the group being received
    bool resend_expected = false;          // the host lost the last acknowledgement
  };

  // Only a reference to the clock is kept, so the clock must outlive every handle, because handles
  // keep State alive.
  State(BoardModel initial, support::Clock& time) : model(std::move(initial)), clock(time) {}

  // Everything below is guarded by mutex.
  mutable std::mutex mutex;
  BoardModel model;
  support::Clock& clock;
  std::vector<Fault> faults;
  std::vector<HidDeviceInfo> other_devices;
  std::map<int, Link> links;
  // Link IDs start at 1 and are never reused, even after close.
  int next_link = 1;
  std::uint64_t generation = 0;  // bumped when the board vanishes: older handles are dead
  // While the board is absent, the moment refresh() brings it back; unset means it stays away
  // until plug().
  std::optional<support::Clock::SteadyTime> back_at;
  std::optional<FirmwareHeader> pending_image;  // applied when the board comes back
  // Replies held by DelayedReply faults.
  std::vector<Delayed> delayed;
  // Replies held by ReplyAfterNextWrite faults, released by the next write on any handle.
  std::vector<Bytes> after_next_write;
  std::optional<Transfer> transfer;
  std::vector<Bytes> written;
  std::vector<ReadRecord> reads;
  std::vector<TransferRecord> transfers;
  int enumerations = 0;
  int opens = 0;
  int restarts = 0;

  // --- fault bookkeeping ---

  // Counts one occasion for every fault of `kinds` matching `command`; returns the first that applies.
  std::optional<Fault> take_fault(const std::function<bool(FaultKind)>& kinds,
                                  std::optional<std::uint8_t> command) {
    // Every matching fault counts the occasion: a pending skip is used up first, then a positive
    // `times` is decremented, while kAlways (-1) never runs out. For example, fault A (times 1)
    // and fault B (skip 1) on one command: the first request picks A and uses B's skip; the second
    // request finds A spent and picks B.
    std::optional<Fault> chosen;
    for (auto& fault : faults) {
      // A fault bound to a command matches only requests with that same command. A fault without a
      // command matches every request, including one that has no command byte.
      if (!kinds(fault.kind) || (fault.command && command && *fault.command != *command) ||
          (fault.command && !command)) {
        continue;
      }
      if (fault.skip > 0) {
        --fault.skip;
        continue;
      }
      if (fault.times == 0) {
        continue;
      }
      if (fault.times > 0) {
        --fault.times;
      }
      // The earliest-added applicable fault wins, but later ones still consumed their occasion
      // above.
      if (!chosen) {
        chosen = fault;
      }
    }
    return chosen;
  }

  // With the default nullopt command, only faults scripted without a command can match, so init
  // and open faults must have no command.
  std::optional<Fault> take_fault(FaultKind kind, std::optional<std::uint8_t> command = std::nullopt) {
    return take_fault([kind](FaultKind k) { return k == kind; }, command);
  }

  // --- presence ---

  void refresh() {
    // Time only advances when something calls refresh(). The board returns only if it is absent, a
    // return time is set, and that time has passed.
    if (model.present || !back_at || clock.steady_now() < *back_at) {
      return;
    }
    model.present = true;
    back_at.reset();
    // The version from the last complete transfer's header takes effect only on this timed return,
    // going to main or backup by destination. Other image types change nothing.
    if (pending_image) {
      const auto& header = *pending_image;
      if (header.image_type == FirmwareImageType::MCU) {
        if (header.destination == McuDestination::MAIN) {
          model.versions.mcu_main = header.firmware_version;
        } else {
          model.versions.mcu_backup = header.firmware_version;
        }
      } else if (header.image_type == FirmwareImageType::FPGA) {
        model.versions.fpga = header.firmware_version;
      }
      pending_image.reset();
    }
  }

  // Bumping the generation kills every existing handle for good, even after the board returns.
  // Held replies and any unfinished transfer are discarded, and nullopt means absent until plug().
  void vanish(std::optional<std::chrono::milliseconds> for_how_long) {
    model.present = false;
    ++generation;
    delayed.clear();
    after_next_write.clear();
    transfer.reset();
    back_at.reset();
    if (for_how_long) {
      back_at = clock.steady_now() + *for_how_long;
    }
  }

  bool live(const Link& link) const { return model.present && link.generation == generation; }

  // Dead handles receive nothing. A full queue drops the report for that handle only.
  void broadcast(const Bytes& report) {
    for (auto& [id, link] : links) {
      if (live(link) && link.queue.size() < kInputQueueCapacity) {
        link.queue.push_back(report);
      }
    }
  }

  // --- the board's side ---

  Bytes device_info_reply() const {
    // Byte 2 holds the type, bytes 4..19 the UID and bytes 20..27 the key.
    Bytes reply = reply_with_id(kCmdDeviceInfo);
    reply[2] = model.board_type;
    std::copy(model.board_uid.begin(), model.board_uid.end(), reply.begin() + 4);
    std::copy(model.board_key.begin(), model.board_key.end(), reply.begin() + 20);
    return reply;
  }

  Bytes versions_reply() const {
    // Main version at 1..3 and bootloader at 4..6. Byte 7 and byte 11 are set to 0x55 only when
    // the backup (8..10) or FPGA (12..14) version exists, and stay 0 otherwise.
    Bytes reply = reply_with_id(kCmdFirmwareVersions);
    put_version(reply, 1, model.versions.mcu_main);
    put_version(reply, 4, model.versions.bootloader);
    if (model.versions.mcu_backup) {
      reply[7] = 0x55;
      put_version(reply, 8, *model.versions.mcu_backup);
    }
    if (model.versions.fpga) {
      reply[11] = 0x55;
      put_version(reply, 12, *model.versions.fpga);
    }
    return reply;
  }

  std::optional<Bytes> pipeline_reply(std::uint8_t p) const {
    // An unknown pipeline number gets no reply at all, so the host's read times out.
    if (p >= model.pipelines.size()) {
      return std::nullopt;
    }
    const auto& config = model.pipelines[p];
    Bytes reply = reply_with_id(kCmdReadPipeline);
    reply[1] = static_cast<std::uint8_t>(config.pipeline_id);
    reply[2] = static_cast<std::uint8_t>(config.source_id);
    reply[3] = config.intensity;
    put_be16(reply, 4, config.min_freq);
    put_be16(reply, 6, config.max_freq);
    reply[8] = config.is_am_enable ? 1 : 0;
    reply[9] = static_cast<std::uint8_t>(config.filter_type);
    put_be16(reply, 10, config.am_freq);
    std::copy(config.hash_code.begin(), config.hash_code.end(), reply.begin() + 12);
    return reply;
  }

  Bytes write_pipeline(const Bytes& request) {
    // The hash occupies bytes 13..16, so anything shorter is rejected with status 1.
    if (request.size() < 17) {
      return ack(1);
    }
    const auto pipeline = pipeline_id_from_byte(request[2]);
    const auto source = source_id_from_byte(request[3]);
    const auto filter = filter_type_from_byte(request[9]);
    if (!pipeline || !source || !filter) {
      return ack(1);
    }
    // Request layout: 2 ID, 3 source, 4 intensity, 5..6 min, 7..8 max, 9 filter, 10 AM flag (only
    // the value 1 counts as enabled), 11..12 AM frequency, 13..16 hash. The read reply orders the
    // AM flag and filter differently.
    const PipelineConfig config{
        *pipeline,        *source,           request[4],
        be16(request, 5), be16(request, 7),  *filter,
        request[10] == 1, be16(request, 11), {request[13], request[14], request[15], request[16]}};
    // A pipeline with the same ID is replaced in place; a new ID is appended, so reads by number
    // find it at the last index.
    auto found = std::find_if(model.pipelines.begin(), model.pipelines.end(),
                              [&](const PipelineConfig& have) { return have.pipeline_id == *pipeline; });
    if (found != model.pipelines.end()) {
      *found = config;
    } else {
      model.pipelines.push_back(config);
    }
    return ack(0);
  }

  Bytes legacy_write(const Bytes& request) {
    if (request.size() < 10) {
      return ack(1);
    }
    // Keyed by byte 2, so writing the same output again overwrites it.
    model.legacy_outputs[request[2]] =
        LegacyPipelineConfig{request[2], request[3], request[4], be16(request, 5), be16(request, 7)};
    return ack(0);
  }

  Bytes logs_reply() const {
    // Byte 1 holds the firmware type, 2..4 main, 5..7 bootloader, then five 16-bit counters from
    // byte 8.
    Bytes reply = reply_with_id(kCmdLogs);
    reply[1] = model.logs.firmware_type;
    put_version(reply, 2, model.versions.mcu_main);
    put_version(reply, 5, model.versions.bootloader);
    put_be16(reply, 8, model.logs.boot_counter);
    put_be16(reply, 10, model.logs.watchdog_counter);
    put_be16(reply, 12, model.logs.exit_counter);
    put_be16(reply, 14, model.logs.bl_hf_counter);
    put_be16(reply, 16, model.logs.fw_hf_counter);
    return reply;
  }

  Bytes statistics_reply() const {
    const auto& s = model.statistics;
    Bytes reply = reply_with_id(kCmdStatistics);
    put_be16(reply, 1, s.voltage_level);
    put_be16(reply, 3, s.current_level);
    put_be16(reply, 5, s.power_level);
    put_be16(reply, 7, s.board_temp);
    put_be32(reply, 9, s.boot_counter);
    put_be32(reply, 13, s.minute_counter);
    put_be16(reply, 17, s.max_ever_volt);
    put_be16(reply, 19, s.max_ever_current);
    put_be16(reply, 21, s.max_ever_power);
    put_be16(reply, 23, s.max_ever_temp);
    return reply;
  }

  void begin_transfer(const Bytes& request) {
    // Without the AA 55 marker at bytes 7..8 the request is ignored. A valid begin replaces any
    // unfinished transfer and is never answered.
    if (request.size() < 9 || request[7] != 0xAA || request[8] != 0x55) {
      return;
    }
    Transfer started;
    started.flags = request[2];
    // Bytes 3..6 hold the announced size big-endian, so 00 01 00 00 means 65536.
    started.size = (static_cast<std::uint32_t>(request[3]) << 24) |
                   (static_cast<std::uint32_t>(request[4]) << 16) |
                   (static_cast<std::uint32_t>(request[5]) << 8) | request[6];
    transfer = std::move(started);
  }

  void receive_chunk(const Bytes& request) {
    if (!transfer || request.size() < 4) {
      return;
    }
    auto& t = *transfer;
    const std::uint8_t index = request[2];
    // Length is capped by the declared byte 3, by kChunkSize, and by the bytes actually present
    // after byte 4.
    const std::size_t length = std::min<std::size_t>({request[3], kChunkSize, request.size() - 4});
    if (index == 0) {
      t.group.clear();  // a group starts (again) with its first chunk
      // When the last acknowledgement was lost, the host resends that whole group, so the
      // completed copy is removed before the resent one is stored.
      if (t.resend_expected && !t.group_sizes.empty()) {
        t.data.resize(t.data.size() - t.group_sizes.back());
        t.group_sizes.pop_back();
      }
      t.resend_expected = false;
    }
    t.group.insert(t.group.end(), request.begin() + 4,
                   request.begin() + 4 + static_cast<std::ptrdiff_t>(length));
    // A group closes on its last chunk index or as soon as the bytes received reach the announced
    // size, whichever comes first.
    const bool last_of_image = t.data.size() + t.group.size() >= t.size;
    if (index + 1 < static_cast<int>(kChunksPerGroup) && !last_of_image) {
      return;
    }
    t.group_sizes.push_back(t.group.size());
    t.data.insert(t.data.end(), t.group.begin(), t.group.end());
    t.group.clear();
    std::uint32_t status = 0;
    // Acknowledgement faults count completed groups and match only faults without a command. With
    // NoAck the group still counts as completed.
    if (const auto fault = take_fault(
            [](FaultKind k) { return k == FaultKind::AckStatus || k == FaultKind::NoAck; }, std::nullopt)) {
      if (fault->kind == FaultKind::NoAck) {
        return;
      }
      status = fault->status;
    }
    broadcast(ack(status));
  }

  // Every end is recorded, but only a complete image with a parseable header is staged; the board
  // restarts even after an incomplete transfer.
  void end_transfer() {
    if (!transfer) {
      return;
    }
    TransferRecord record;
    record.image_flags = transfer->flags;
    record.announced_size = transfer->size;
    record.image = transfer->data;
    record.groups = static_cast<int>(transfer->group_sizes.size());
    record.complete = record.image.size() == record.announced_size;
    if (record.complete) {
      if (auto header = parse_firmware_header(record.image)) {
        pending_image = *header;
      }
    }
    transfers.push_back(std::move(record));
    ++restarts;
    vanish(model.restart_duration);
  }

  // The board's answer to one request, if it gives one.
  std::optional<Bytes> handle(const Bytes& request) {
    // Reports that are too short or carry the wrong report ID are swallowed silently.
    if (request.size() < 2 || request[0] != kReportId) {
      return std::nullopt;
    }
    switch (request[1]) {
      case kCmdDeviceInfo:
        return device_info_reply();
      case kCmdFirmwareVersions:
        return versions_reply();
      case kCmdReadPipeline:
        return request.size() >= 3 ? pipeline_reply(request[2]) : std::nullopt;
      case kCmdWritePipeline:
        return write_pipeline(request);
      case kCmdLegacyWritePipeline:
        return legacy_write(request);
      case kCmdLogs:
        return logs_reply();
      case kCmdStatistics:
        return statistics_reply();
      case kCmdTransferStatus:
        return ack(model.transfer_status);
      case kCmdBeginTransfer:
        begin_transfer(request);
        return std::nullopt;
      case kCmdDataChunk:
        // The end marker is exactly four bytes with 55 AA at bytes 2..3; every other data report
        // is treated as a chunk.
        if (request.size() == 4 && request[2] == 0x55 && request[3] == 0xAA) {
          end_transfer();
        } else {
          receive_chunk(request);
        }
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }

  // --- the host's side ---

  support::Result<std::size_t, std::string> write(int id, std::span<const std::uint8_t> report) {
    std::lock_guard lock(mutex);
    refresh();
    auto& link = links.at(id);
    if (!live(link)) {
      return support::fail(std::string(kGone));
    }
    const Bytes request(report.begin(), report.end());
    const std::optional<std::uint8_t> command =
        request.size() >= 2 ? std::optional<std::uint8_t>(request[1]) : std::nullopt;
    // Recorded even if the write then fails, so a ReadError can still match this command.
    link.last_command = command;
    if (take_fault(FaultKind::WriteError, command)) {
      return support::fail(std::string("simulated write failure"));
    }
    written.push_back(request);
    // Stale replies reach every live queue ahead of this request's own reply.
    for (const auto& stale : after_next_write) {
      broadcast(stale);
    }
    after_next_write.clear();
    if (const auto fault = take_fault(FaultKind::Unplug, command)) {
      // A zero duration means the board stays away until plug().
      vanish(fault->duration.count() > 0 ? std::optional(fault->duration) : std::nullopt);
      return request.size();
    }
    auto reply = handle(request);
    const auto fault = take_fault(is_reply_fault, command);
    if (!fault) {
      if (reply) {
        broadcast(*reply);
      }
      return request.size();
    }
    // When the board gives no reply, faults work on a blank report whose byte 0 is the command. A
    // command-less request uses 0.
    Bytes answer = reply ? *reply : reply_with_id(command.value_or(0));
    switch (fault->kind) {
      case FaultKind::NoReply:
        break;
      case FaultKind::WrongReplyId:
        answer[0] = fault->reply_id;
        broadcast(answer);
        break;
      case FaultKind::ReplyBytes:
        answer.assign(kReportSize, 0);
        std::copy_n(fault->bytes.begin(), std::min(fault->bytes.size(), kReportSize), answer.begin());
        broadcast(answer);
        break;
      case FaultKind::ShortReply:
        answer.assign(fault->bytes.begin(),
                      fault->bytes.begin() + std::min(fault->bytes.size(), kReportSize));
        broadcast(answer);
        break;
      case FaultKind::DelayedReply:
        // At least one timed-out read always passes before a delayed reply is released.
        delayed.push_back(Delayed{answer, id, std::max(1, fault->reads)});
        break;
      case FaultKind::ReplyAfterNextWrite:
        after_next_write.push_back(answer);
        break;
      default:
        break;
    }
    return request.size();
  }

  support::Result<std::size_t, std::string> read(int id, std::span<std::uint8_t> buffer,
                                                 milliseconds timeout) {
    std::lock_guard lock(mutex);
    refresh();
    auto& link = links.at(id);
    // The read is logged in every outcome below.
    ReadRecord record{id, timeout, buffer.size(), 0, false, 0};
    if (!live(link)) {
      record.failed = true;
      reads.push_back(record);
      return support::fail(std::string(kGone));
    }
    // Only reads with a time-out consume ReadError, matched against this handle's last written
    // command, so zero-timeout polls never trigger it.
    if (timeout.count() > 0 && take_fault(FaultKind::ReadError, link.last_command)) {
      // The report the read would have returned is lost; a lost group acknowledgement makes
      // the host send the group again.
      if (!link.queue.empty()) {
        link.queue.pop_front();
      }
      // Losing a group acknowledgement this way sets up the replacement in receive_chunk.
      if (transfer && link.last_command == kCmdDataChunk) {
        transfer->resend_expected = true;
      }
      record.failed = true;
      reads.push_back(record);
      return support::fail(std::string("simulated read failure"));
    }
    if (!link.queue.empty()) {
      const Bytes report = std::move(link.queue.front());
      link.queue.pop_front();
      // A buffer smaller than the report truncates it, and the rest is lost.
      const std::size_t n = std::min(report.size(), buffer.size());
      std::copy_n(report.begin(), n, buffer.begin());
      record.returned = n;
      record.first_byte = n > 0 ? report[0] : 0;
      reads.push_back(record);
      return n;
    }
    reads.push_back(record);
    // Only timed reads advance delayed replies. With reads=2, the first two timed-out reads return
    // 0, the second releases the reply, and the third receives it.
    if (timeout.count() > 0) {
      // This read timed out: replies held back for it may arrive now, too late for it.
      std::vector<Bytes> due;
      for (auto it = delayed.begin(); it != delayed.end();) {
        if (it->connection == id && --it->reads_left <= 0) {
          due.push_back(std::move(it->report));
          it = delayed.erase(it);
        } else {
          ++it;
        }
      }
      for (const auto& report : due) {
        // Released replies go to every live handle, not only the one that waited.
        broadcast(report);
      }
    }
    return std::size_t{0};
  }

  // Drops the handle's queue and its delayed replies. Stale replies held for the next write are
  // shared and stay in place.
  void close(int id) {
    std::lock_guard lock(mutex);
    links.erase(id);
    std::erase_if(delayed, [id](const Delayed& d) { return d.connection == id; });
  }
};

// Holding the shared State keeps it alive after BoardSimulator is gone; destruction closes the
// link.
class BoardSimulator::Connection final : public HidConnection {
 public:
  Connection(std::shared_ptr<State> state, int id) : state_(std::move(state)), id_(id) {}
  ~Connection() override { state_->close(id_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  support::Result<std::size_t, std::string> write(std::span<const std::uint8_t> report) override {
    return state_->write(id_, report);
  }
  support::Result<std::size_t, std::string> read(std::span<std::uint8_t> buffer,
                                                 milliseconds timeout) override {
    return state_->read(id_, buffer, timeout);
  }

 private:
  std::shared_ptr<State> state_;
  int id_;
};

BoardSimulator::BoardSimulator(BoardModel model, support::Clock& clock)
    : state_(std::make_shared<State>(std::move(model), clock)) {}

BoardSimulator::~BoardSimulator() = default;

// InitError faults match only if scripted without a command.
support::Result<void, std::string> BoardSimulator::init() {
  std::lock_guard lock(state_->mutex);
  if (state_->take_fault(FaultKind::InitError)) {
    return support::fail(std::string("simulated hid_init failure"));
  }
  return {};
}

// A zero vendor or product ID matches any value. Other devices come first and the board last;
// every call is counted.
support::Result<std::vector<HidDeviceInfo>, std::string> BoardSimulator::enumerate(std::uint16_t vendor_id,
                                                                                   std::uint16_t product_id) {
  std::lock_guard lock(state_->mutex);
  auto& s = *state_;
  s.refresh();
  ++s.enumerations;
  std::vector<HidDeviceInfo> all = s.other_devices;
  if (s.model.present) {
    all.push_back(HidDeviceInfo{s.model.path, s.model.vendor_id, s.model.product_id, s.model.usb_serial,
                                L"Simulated haptics board"});
  }
  std::vector<HidDeviceInfo> matching;
  for (auto& device : all) {
    if ((vendor_id == 0 || device.vendor_id == vendor_id) &&
        (product_id == 0 || device.product_id == product_id)) {
      matching.push_back(std::move(device));
    }
  }
  return matching;
}

// Every attempt is counted, and OpenError is checked before presence. A null serial matches any
// serial.
support::Result<HidHandle, std::string> BoardSimulator::open(std::uint16_t vendor_id,
                                                             std::uint16_t product_id,
                                                             const std::wstring* serial_number) {
  std::lock_guard lock(state_->mutex);
  auto& s = *state_;
  s.refresh();
  ++s.opens;
  if (s.take_fault(FaultKind::OpenError)) {
    return support::fail(std::string("simulated open failure"));
  }
  if (!s.model.present || vendor_id != s.model.vendor_id || product_id != s.model.product_id ||
      (serial_number != nullptr && *serial_number != s.model.usb_serial)) {
    return support::fail(std::string(kNotFound));
  }
  const int id = s.next_link++;
  // The new handle takes the current generation, so it stays live until the next vanish.
  s.links[id] = State::Link{s.generation, {}, std::nullopt};
  return HidHandle(std::make_unique<Connection>(state_, id));
}

support::Result<HidHandle, std::string> BoardSimulator::open_path(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  auto& s = *state_;
  s.refresh();
  ++s.opens;
  if (s.take_fault(FaultKind::OpenError)) {
    return support::fail(std::string("simulated open failure"));
  }
  if (!s.model.present || path != s.model.path) {
    return support::fail("Failed to open a device with path '" + path + "': No such file or directory");
  }
  const int id = s.next_link++;
  s.links[id] = State::Link{s.generation, {}, std::nullopt};
  return HidHandle(std::make_unique<Connection>(state_, id));
}

void BoardSimulator::add_fault(Fault fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults.push_back(std::move(fault));
}

// Open handles die immediately because vanish bumps the generation.
void BoardSimulator::unplug() {
  std::lock_guard lock(state_->mutex);
  state_->vanish(std::nullopt);
}

// Returns the board at once, but without applying a staged image, which stays pending. Handles
// from before the unplug remain dead.
void BoardSimulator::plug() {
  std::lock_guard lock(state_->mutex);
  state_->model.present = true;
  state_->back_at.reset();
}

// Unlike end_transfer, adds no transfer record and stages no image.
void BoardSimulator::restart() {
  std::lock_guard lock(state_->mutex);
  ++state_->restarts;
  state_->vanish(state_->model.restart_duration);
}

// Sent as given, without padding, and only to live handles with room.
void BoardSimulator::push_input_report(std::vector<std::uint8_t> report) {
  std::lock_guard lock(state_->mutex);
  state_->broadcast(report);
}

void BoardSimulator::add_other_device(HidDeviceInfo device) {
  std::lock_guard lock(state_->mutex);
  state_->other_devices.push_back(std::move(device));
}

// The change runs while the mutex is held, so it must not call any member of this simulator.
void BoardSimulator::update(const std::function<void(BoardModel&)>& change) {
  std::lock_guard lock(state_->mutex);
  change(state_->model);
}

// Refreshes first, so a timed return that is already due shows up in the copy.
BoardModel BoardSimulator::model() const {
  std::lock_guard lock(state_->mutex);
  state_->refresh();
  return state_->model;
}

bool BoardSimulator::present() const {
  std::lock_guard lock(state_->mutex);
  state_->refresh();
  return state_->model.present;
}

std::vector<std::vector<std::uint8_t>> BoardSimulator::written() const {
  std::lock_guard lock(state_->mutex);
  return state_->written;
}

std::vector<ReadRecord> BoardSimulator::reads() const {
  std::lock_guard lock(state_->mutex);
  return state_->reads;
}

std::vector<TransferRecord> BoardSimulator::transfers() const {
  std::lock_guard lock(state_->mutex);
  return state_->transfers;
}

int BoardSimulator::enumerations() const {
  std::lock_guard lock(state_->mutex);
  return state_->enumerations;
}

int BoardSimulator::opens() const {
  std::lock_guard lock(state_->mutex);
  return state_->opens;
}

// Counts handles not yet closed, including dead ones from before a vanish.
int BoardSimulator::open_connections() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(state_->links.size());
}

int BoardSimulator::restarts() const {
  std::lock_guard lock(state_->mutex);
  return state_->restarts;
}

}  // namespace board::testing
