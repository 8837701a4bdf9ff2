/*
 * Finds and opens the board for a firmware update and builds the reports of the transfer protocol.
 * The search helpers enumerate through HidTransport and match the vendor id plus the product id
 * that the legacy variable selects. open_board_retrying keeps trying until a handle opens or its
 * time limit passes. query_transfer_status uses exchange_report and expects an acknowledgement
 * whose status is zero. The builders and splitters prepare the begin report, the indexed data
 * chunks and the end report.
 */
#include "board/update/transfer.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace board {

// Lists every device with ids 0, 0 and filters here; a failure of init or of enumeration counts as
// not found.
bool search_board(HidTransport& transport) {
  if (!transport.init()) {
    return false;
  }
  const auto devices = transport.enumerate(0, 0);
  if (!devices) {
    return false;
  }
  const auto product_id = board_product_id();
  return std::any_of(devices->begin(), devices->end(), [&](const HidDeviceInfo& device) {
    return device.vendor_id == kVendorId && device.product_id == product_id;
  });
}

namespace {

// Opens by path when there is one, then by serial number; a device with neither cannot be opened.
support::Result<HidHandle, std::string> open_listed(HidTransport& transport, const HidDeviceInfo& device) {
  if (!device.path.empty()) {
    return transport.open_path(device.path);
  }
  if (!device.serial_number.empty()) {
    return transport.open(device.vendor_id, device.product_id, &device.serial_number);
  }
  return support::fail(std::string("device has neither a path nor a serial number"));
}

// Whole seconds when the value is exact; for example 5000 gives "5 s" and 1500 gives "1500 ms".
std::string duration_text(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) {
    return std::to_string(duration.count() / 1000) + " s";
  }
  return std::to_string(duration.count()) + " ms";
}

// Four upper-case hex digits each; for example 0x1A2B and 0x3 give "1A2B:0003".
std::string ids_text(std::uint16_t vendor_id, std::uint16_t product_id) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", vendor_id, product_id);
  return text;
}

}  // namespace

// The variable is read on each call, so a change between calls takes effect.
std::uint16_t board_product_id() {
  return legacy_board_requested() ? kLegacyProductId : kProductId;
}

bool wait_for_board(std::uint8_t rounds, HidTransport& transport, support::Clock& clock) {
  // rounds is capped at 254 and then 2 is added, so 0 gives 2 searches and 255 gives 256. The
  // pause comes only between searches, not after the last.
  const int searches = std::min<int>(rounds, 254) + 2;
  for (int search = 0; search < searches; ++search) {
    if (search_board(transport)) {
      return true;
    }
    if (search + 1 < searches) {
      clock.sleep_for(kSearchPause);
    }
  }
  return false;
}

support::Result<HidHandle, BoardError> open_board_retrying(HidTransport& transport, support::Clock& clock,
                                                           std::chrono::milliseconds give_up_after) {
  const auto started = clock.steady_now();
  std::string last_error = "no device listed";
  // While init fails it is retried each round; once it succeeds, later rounds enumerate.
  auto ready = transport.init();
  while (true) {
    const auto product_id = board_product_id();
    if (!ready) {
      last_error = ready.error();
      ready = transport.init();
    } else if (auto devices = transport.enumerate(kVendorId, product_id); !devices) {
      last_error = devices.error();
    } else {
      for (const auto& device : *devices) {
        if (device.vendor_id != kVendorId || device.product_id != product_id) {
          continue;
        }
        auto opened = open_listed(transport, device);
        if (opened) {
          // The pause after a successful open comes before the handle is returned.
          clock.sleep_for(kOpenRetryPause);
          return std::move(*opened);
        }
        std::fprintf(stderr, "Device.open error: %s\n", opened.error().c_str());
        // An open failure is printed and remembered, and the next matching device is tried.
        last_error = opened.error();
      }
    }
    // The limit is checked after each round, so even a zero limit makes one full attempt. The
    // error names the ids, the limit and the last failure.
    if (clock.steady_now() - started >= give_up_after) {
      return support::fail(BoardError::hid_layer(
          "open board (" + ids_text(kVendorId, product_id) + "): no device opened within " +
          duration_text(give_up_after) + "; last error: " + last_error));
    }
    clock.sleep_for(kOpenRetryPause);
  }
}

support::Result<void, BoardError> query_transfer_status(BoardDevice& device) {
  const auto reply = exchange_report(device, kTransferStatusRequest, kTransferStatusReplyBytes);
  if (!reply) {
    if (reply.error().kind == BoardErrorKind::Decode) {
      return support::fail(reply.error());
    }
    // Here non-Decode failures become Timeout, unlike the readers in reports.cpp, which report
    // NotConnected.
    return support::fail(BoardError::timeout());
  }
  const Report& r = *reply;
  if (r[0] != kAckReplyId) {
    // The error lists the whole report as comma-separated decimal bytes after the id.
    std::string text = "Recived ReportID : " + std::to_string(r[0]) + ", [";
    for (std::size_t i = 0; i < r.size(); ++i) {
      text += (i == 0 ? "" : ", ") + std::to_string(r[i]);
    }
    return support::fail(BoardError::decode(text + "]"));
  }
  // Bytes 1-4 hold a big-endian status; any nonzero value fails.
  const std::uint32_t status = (static_cast<std::uint32_t>(r[1]) << 24) |
                               (static_cast<std::uint32_t>(r[2]) << 16) |
                               (static_cast<std::uint32_t>(r[3]) << 8) | r[4];
  if (status != 0) {
    return support::fail(BoardError::decode("Somethings wrong"));
  }
  return {};
}

// Layout: report id, command, flags, the size as four big-endian bytes, then the trailer 0xAA
// 0x55. For example, size 0x00012345 gives 00 01 23 45.
std::array<std::uint8_t, 9> begin_transfer_report(std::uint8_t image_flags, std::uint32_t size) {
  return {kReportId,
          kCmdBeginTransfer,
          image_flags,
          static_cast<std::uint8_t>(size >> 24),
          static_cast<std::uint8_t>(size >> 16),
          static_cast<std::uint8_t>(size >> 8),
          static_cast<std::uint8_t>(size),
          0xAA,
          0x55};
}

std::array<std::uint8_t, 4> end_transfer_report() {
  // The end report reuses the data-chunk command, with 0x55 0xAA in the index and length bytes.
  return {kReportId, kCmdDataChunk, 0x55, 0xAA};
}

// Layout: report id, command, chunk index in byte 2, chunk length in byte 3, then the data. The
// report is exactly 4 plus the chunk length in bytes.
std::vector<std::uint8_t> data_chunk_report(std::uint8_t index, std::span<const std::uint8_t> chunk) {
  std::vector<std::uint8_t> report(4 + chunk.size());
  report[0] = kReportId;
  report[1] = kCmdDataChunk;
  report[2] = index;
  report[3] = static_cast<std::uint8_t>(chunk.size());
  std::copy(chunk.begin(), chunk.end(), report.begin() + 4);
  return report;
}

// The spans point into bytes, so bytes must outlive the chunks. The last chunk holds the
// remainder; for example 10 bytes with size 4 give 4, 4 and 2. Size zero gives no chunks.
std::vector<Chunk> split_into_chunks(std::span<const std::uint8_t> bytes, std::size_t chunk_size) {
  std::vector<Chunk> chunks;
  if (chunk_size == 0) {
    return chunks;
  }
  for (std::size_t at = 0; at < bytes.size(); at += chunk_size) {
    chunks.push_back(bytes.subspan(at, std::min(chunk_size, bytes.size() - at)));
  }
  return chunks;
}

// Groups are consecutive runs of chunks, the last one shorter; for example 5 chunks in groups of 2
// give 2, 2 and 1. Size zero gives no groups.
std::vector<ChunkGroup> group_chunks(std::span<const Chunk> chunks, std::size_t group_size) {
  std::vector<ChunkGroup> groups;
  if (group_size == 0) {
    return groups;
  }
  for (std::size_t at = 0; at < chunks.size(); at += group_size) {
    const auto end = std::min(chunks.size(), at + group_size);
    groups.emplace_back(chunks.begin() + static_cast<std::ptrdiff_t>(at),
                        chunks.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return groups;
}

}  // namespace board
