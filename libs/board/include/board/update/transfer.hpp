#pragma once
// The pieces of the firmware transfer: finding the board, opening it with retries, the transfer
// status query, the transfer's output reports, and cutting an image into acknowledged groups.
//
// Transfer reports (each written as one output report):
//   begin transfer   01 0E flags size(4, big-endian) AA 55     no answer
//   data chunk       01 07 index length data(length)           no answer; index 0..15 in its group
//   group ack        (nothing written)                         6-byte read; bytes 1-4 status word
//   end transfer     01 07 55 AA                               no answer; the board then restarts
#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "board/reports.hpp"

namespace board {

inline constexpr std::size_t kChunkSize = 32;
inline constexpr std::size_t kChunksPerGroup = 16;
inline constexpr std::chrono::milliseconds kSearchPause{100};
inline constexpr std::chrono::milliseconds kOpenRetryPause{100};
// How long open_board_retrying keeps trying before it gives up (a setting; this is its default).
inline constexpr std::chrono::milliseconds kOpenRetryLimit{30'000};

// Product id of the board: 0x0099 when legacy_board_requested(), else 0x832B. Read anew each call.
std::uint16_t board_product_id();

// One search: whether the HID device list holds the board (vendor 0x1FC9, board_product_id()).
// False when the HID layer cannot be initialised or enumerated. Opens nothing.
bool search_board(HidTransport& transport = default_transport());

// Looks for the board (vendor 0x1FC9, board_product_id()) without opening it: `rounds` + 2
// enumerations (rounds capped at 254), pausing 100 ms after each unsuccessful one but the last.
// An enumeration that fails counts as not found. Returns at the first one that finds the board.
bool wait_for_board(std::uint8_t rounds, HidTransport& transport = default_transport(),
                    support::Clock& clock = support::system_clock());

// Opens the board for the transfer: enumerates, tries every matching device in list order (by path,
// else by ids and serial number), writing "Device.open error: <text>" to standard error for each
// failure; pauses 100 ms and enumerates again until one opens, then pauses 100 ms more.
// Gives up once `give_up_after` has passed without success: HIDLayerError
// "open board (1FC9:832B): no device opened within 30 s; last error: <text>".
support::Result<HidHandle, BoardError> open_board_retrying(
    HidTransport& transport = default_transport(), support::Clock& clock = support::system_clock(),
    std::chrono::milliseconds give_up_after = kOpenRetryLimit);

// Report 01 0D 00 through exchange_report. A failed exchange is Timeout; a reply id other than 8 is
// Decode "Recived ReportID : <id>, [<64 bytes in decimal>]"; a non-zero status word (bytes 1-4,
// big-endian) is Decode "Somethings wrong".
support::Result<void, BoardError> query_transfer_status(BoardDevice& device);

// 01 0E flags size(4, big-endian) AA 55.
std::array<std::uint8_t, 9> begin_transfer_report(std::uint8_t image_flags, std::uint32_t size);
// 01 07 55 AA.
std::array<std::uint8_t, 4> end_transfer_report();
// 01 07 index length data: at most 36 bytes. `chunk` holds 1 to 32 bytes.
std::vector<std::uint8_t> data_chunk_report(std::uint8_t index, std::span<const std::uint8_t> chunk);

// Status word of a group acknowledgement; a word with bit 20 or 21 set fails the group.
inline constexpr std::uint32_t kAckFailureMask = 0x00300000;
inline constexpr std::size_t kAckReadSize = 6;
inline constexpr std::chrono::milliseconds kAckTimeout{20};

using Chunk = std::span<const std::uint8_t>;
using ChunkGroup = std::vector<Chunk>;

// Cuts `bytes` into chunks of `chunk_size` (the last holds the rest); the chunks refer to `bytes`.
std::vector<Chunk> split_into_chunks(std::span<const std::uint8_t> bytes,
                                     std::size_t chunk_size = kChunkSize);
// Gathers chunks into groups of `group_size` (the last holds the rest).
std::vector<ChunkGroup> group_chunks(std::span<const Chunk> chunks, std::size_t group_size = kChunksPerGroup);

}  // namespace board
