/*
 * Finds addresses in the game's image by scanning it for byte patterns with wildcard masks and
 * resolving a 32-bit relative operand inside each match, then reads texts and a number from those
 * addresses into the Extended buffer. DirectMemoryReader::initialize resolves the status, history
 * and speed-limit addresses, loads the custom variables file to learn the stock car rules, and
 * then resolves the LSI address; read, read_lsi and read_new_session return false while any
 * address they need is still zero. Each read copies a text only when it differs from the last one
 * seen, and stamps its field with the current tick. A failed memory read logs an error and returns
 * false.
 */
#include "lmu_plugin/direct_memory.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "support/file_read.hpp"

namespace lmu_plugin {

namespace {

namespace lmu = gamelink::lmu;

// Zero entries sit where the pattern's mask has '?', so they are never compared.
constexpr std::array<std::uint8_t, 12> kStatusBytes = {0x74, 0x23, 0x48, 0x8D, 0x15, 0,
                                                       0,    0,    0,    0x48, 0x2B, 0xD3};
constexpr std::array<std::uint8_t, 14> kHistoryBytes = {0x48, 0x8B, 0x05, 0,    0,    0,    0,
                                                        0xC6, 0x80, 0xB8, 0x25, 0x00, 0x00, 0x01};
constexpr std::array<std::uint8_t, 16> kSpeedLimitBytes = {0x57, 0x48, 0x83, 0xEC, 0x20, 0xF3, 0x0F, 0x10,
                                                           0x2D, 0,    0,    0,    0,    0x48, 0x8B, 0xF1};
constexpr std::array<std::uint8_t, 27> kLsiBytes = {0x42, 0x88, 0x8C, 0x38, 0x0F, 0x02, 0x00, 0x00, 0x84,
                                                    0xC9, 0x75, 0xEB, 0x48, 0x8D, 0x15, 0,    0,    0,
                                                    0,    0x48, 0x8D, 0x0D, 0,    0,    0,    0,    0xE8};
// Bytes, a mask of the same length ('x' compared, '?' skipped) and the displacement, which is the
// offset inside a match of a four-byte wildcard run holding the relative operand (for kLsi, the
// second such run).
const BytePattern kStatus{kStatusBytes, "xxxxx????xxx", 5};
const BytePattern kHistory{kHistoryBytes, "xxx????xxxxxxx", 3};
const BytePattern kSpeedLimit{kSpeedLimitBytes, "xxxxxxxxx????xxx", 9};
const BytePattern kLsi{kLsiBytes, "xxxxxxxxxxxxxxx????xxx????x", 22};

// The message history: 48 slots of 192 bytes, 104 bytes into the block; the last is the newest.
constexpr std::size_t kHistoryOffset = 104;
// With 104 + 48 × 192, the history read covers 9,320 bytes past the block pointer.
constexpr std::size_t kHistorySlots = 48;
constexpr std::size_t kHistorySlot = 192;
// The LSI texts inside their block: phase, pit state, order instruction, rules instruction.
constexpr std::array<std::size_t, 4> kLsiOffsets = {80, 208, 336, 464};
// 1 MiB of image is scanned per read, plus the pattern's length less one.
constexpr std::size_t kScanChunk = 1 << 20;

template <std::size_t N>
void put_text(std::array<char, N>& out, std::string_view text) {
  // Zero-filling first and copying at most N − 1 bytes keeps the result terminated: with N = 128,
  // a 200-character text keeps 127 characters and a NUL.
  out.fill('\0');
  std::memcpy(out.data(), text.data(), std::min(text.size(), N - 1));
}

// Runs up to the first NUL, or over the whole span when it holds none.
std::string_view text_of(std::span<const char> bytes) {
  return {bytes.data(),
          static_cast<std::size_t>(std::find(bytes.begin(), bytes.end(), '\0') - bytes.begin())};
}

}  // namespace

// The result is counted from the end of the operand: a match at 0x1000 with displacement 5 and
// operand 0x20 gives 0x1000 + 5 + 4 + 0x20 = 0x1029. A null result with `faulted` false means
// either no image or no match.
std::optional<std::uintptr_t> find_pattern(GameMemory& memory, const BytePattern& pattern, bool& faulted) {
  faulted = false;
  const auto image = memory.image();
  const auto length = pattern.bytes.size();
  if (!image || length == 0 || image->size < length) {
    return std::nullopt;
  }
  std::vector<std::byte> chunk;
  std::uintptr_t position = image->base;
  const std::uintptr_t end = image->base + image->size;
  while (position + length <= end) {
    // Chunks overlap by the pattern's length, so a match across a chunk border is seen.
    const auto take =
        static_cast<std::size_t>(std::min<std::uintptr_t>(kScanChunk + length - 1, end - position));
    chunk.resize(take);
    if (!memory.read(position, chunk)) {
      faulted = true;
      return std::nullopt;
    }
    // Every start position is tried byte by byte; the first full match in address order wins.
    for (std::size_t start = 0; start + length <= take; ++start) {
      std::size_t i = 0;
      while (i < length && (pattern.mask[i] == '?' ||
                            std::to_integer<std::uint8_t>(chunk[start + i]) == pattern.bytes[i])) {
        ++i;
      }
      if (i == length) {
        const std::uintptr_t match = position + start;
        std::int32_t operand = 0;
        // The operand is read from memory again rather than from the chunk, as a signed 32-bit
        // value in the machine's byte order.
        if (!memory.read(match + pattern.displacement, std::as_writable_bytes(std::span(&operand, 1)))) {
          faulted = true;
          return std::nullopt;
        }
        return match + pattern.displacement + 4 +
               static_cast<std::uintptr_t>(static_cast<std::intptr_t>(operand));
      }
    }
    if (take < length) {
      break;
    }
    // Advancing by take − (length − 1), which is exactly kScanChunk for a full chunk, tests each
    // start position once: the last length − 1 bytes return as the next chunk's head.
    position += take - (length - 1);
  }
  return std::nullopt;
}

// The lines scanned begin at the first "StockCarRules.dll", so the marker's own line counts too.
// When there is no marker, the default record is returned.
StockCarRules parse_stock_car_rules(std::string_view text) {
  // The marks as the game writes them, each with the blank that indents it.
  constexpr std::string_view kEnabled = " \" Enabled\":1";
  constexpr std::string_view kDoubleFileType = " \"DoubleFileType\":";
  auto at = text.find("StockCarRules.dll");
  if (at == std::string_view::npos) {
    return {};
  }
  StockCarRules found;
  while (true) {
    // Lines must end in CR LF; a text that uses bare line feeds gives the default record.
    const auto line_end = text.find("\r\n", at);
    if (line_end == std::string_view::npos) {
      return {};  // no further line end: nothing found counts
    }
    const auto line = text.substr(at, line_end - at);
    at = line_end + 2;
    // A '}' closes the section before the line's own marks are checked, so marks on the closing
    // line are ignored.
    if (line.find('}') != std::string_view::npos) {
      return found;
    }
    if (!found.enabled && line.find(kEnabled) != std::string_view::npos) {
      found.enabled = true;
    }
    if (const auto p = line.find(kDoubleFileType);
        found.double_file_type == -1 && p != std::string_view::npos) {
      const auto value = p + kDoubleFileType.size();
      // Only one digit is taken, directly after the colon: `"DoubleFileType":2,` gives 2, and
      // `"DoubleFileType": 2` is skipped.
      if (value < line.size() && std::isdigit(static_cast<unsigned char>(line[value])) != 0) {
        found.double_file_type = line[value] - '0';
      }
    }
    // The scan stops as soon as both values are known, even if the section's '}' has not been
    // reached.
    if (found.enabled && found.double_file_type != -1) {
      return found;
    }
  }
}

// The three resolves short-circuit, so the first failure stops the rest and returns false while
// keeping any address already set. A missing variables file is only logged, and the LSI address is
// still resolved.
bool DirectMemoryReader::initialize(const std::filesystem::path& game_folder) {
  log_.print(kDebug, kDirectMemory, LMU_HERE, "Initializing DMR.");
  const auto started = log_.environment().tick_ms();
  bool faulted = false;
  // find_pattern resets `faulted` on each call, so a fault is reported against the pattern that
  // caused it.
  const auto resolve = [&](const BytePattern& pattern, std::uintptr_t& out, const char* failure) {
    const auto found = find_pattern(memory_, pattern, faulted);
    if (faulted) {
      log_.print(kError, kDirectMemory, LMU_HERE, "Exception while reading memory, disabling DMA.");
      return false;
    }
    if (!found) {
      log_.print(kError, kDirectMemory, LMU_HERE, "%s", failure);
      return false;
    }
    out = *found;
    return true;
  };
  if (!resolve(kStatus, status_, "Failed to resolve status message.") ||
      !resolve(kHistory, history_, "Failed to resolve message array.") ||
      !resolve(kSpeedLimit, speed_limit_, "Failed to resolve speed limit pointer.")) {
    return false;
  }
  if (const auto text = read_variables(game_folder / "UserData" / "player" / "CustomPluginVariables.json")) {
    stock_car_rules_ = parse_stock_car_rules(*text);
  } else {
    log_.print(kError, kDirectMemory, LMU_HERE, "Failed to load CustomPluginVariables.JSON file");
  }
  if (!resolve(kLsi, lsi_, "Failed to resolve LSI message pointer.")) {
    return false;
  }
  // This guard also skips the tick_ms() call that the arguments would make even when print() drops
  // the line.
  if (log_.enabled(kDebug, kDirectMemory)) {
    log_.print(kDebug, kDirectMemory, LMU_HERE, "Scan time seconds: %f",
               static_cast<double>(log_.environment().tick_ms() - started) / 1000.0);
    log_.print(kDebug, kDirectMemory, LMU_HERE,
               "Status message: %p  Message array: %p  Speed limit: %p  LSI: %p",
               reinterpret_cast<void*>(status_), reinterpret_cast<void*>(history_),
               reinterpret_cast<void*>(speed_limit_), reinterpret_cast<void*>(lsi_));
  }
  return true;
}

// The errno shown is the error's own number, else ENOENT for a missing file, else EINVAL. The file
// then passes to read_custom_variables, which closes it.
std::optional<std::string> DirectMemoryReader::read_variables(const std::filesystem::path& path) {
  // Only a regular file is opened: a FIFO or device in its place neither blocks nor feeds an endless read.
  auto opened = support::open_regular_file(path);
  if (!opened) {
    const auto& error = opened.error();
    const int number = error.error_number != 0                          ? error.error_number
                       : error.kind == support::ReadErrorKind::NotFound ? ENOENT
                                                                        : EINVAL;
    log_.print(kError, kDirectMemory, LMU_HERE, "fopen_s() failed with: %d", number);
    return std::nullopt;
  }
  return read_custom_variables(opened->release(), log_);
}

// The file is closed on every path. Text comes back only when the seek, tell and seek all succeed,
// no read error occurs and the size stays within kMaxTextFileBytes.
std::optional<std::string> read_custom_variables(std::FILE* file, Log& log) {
  std::optional<std::string> text;
  // The end is looked up (and its failures logged) as the game's own plug-ins do; the bytes are then
  // read in chunks up to the real end, so the size found is never trusted for an allocation.
  if (std::fseek(file, 0, SEEK_END) != 0 || std::ftell(file) < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    log.print(kError, kDirectMemory, LMU_HERE, "fseek() failed with: %d", errno);
  } else {
    std::string bytes;
    std::array<char, 4'096> chunk;
    std::size_t got = 0;
    // At most one chunk is read past the limit before the loop stops, and that overrun is then
    // treated as a read failure.
    while (bytes.size() <= support::kMaxTextFileBytes &&
           (got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
      bytes.append(chunk.data(), got);
    }
    if (std::ferror(file) != 0 || bytes.size() > support::kMaxTextFileBytes) {
      log.print(kError, kDirectMemory, LMU_HERE, "fread() failed.");
    } else {
      text = std::move(bytes);
    }
  }
  if (std::fclose(file) != 0) {
    log.print(kError, kDirectMemory, LMU_HERE, "fclose() failed with: %d", errno);
  }
  return text;
}

bool DirectMemoryReader::read_text(std::uintptr_t address, std::span<char> out) {
  return memory_.read(address, std::as_writable_bytes(out));
}

bool DirectMemoryReader::read(lmu::ExtendedBuffer& extended) {
  if (status_ == 0 || history_ == 0 || speed_limit_ == 0) {
    return false;
  }
  const auto fault = [&] {
    log_.print(kError, kDirectMemory, LMU_HERE, "Exception while reading memory, disabling DMA.");
    return false;
  };
  std::array<char, 128> status{};
  if (!read_text(status_, status)) {
    return fault();
  }
  const auto now = log_.environment().tick_ms();
  // The whole 128-byte array is compared, so a change in the bytes after the NUL also counts as an
  // update.
  if (status != last_status_) {
    last_status_ = status;
    put_text(extended.status_message, text_of(status));
    extended.status_message_tick = now;
    log_.print(kDebug, kDirectMemory, LMU_HERE, "Status message updated: '%s'",
               extended.status_message.data());
  }

  std::uintptr_t block = 0;
  if (!memory_.read(history_, std::as_writable_bytes(std::span(&block, 1)))) {
    return fault();
  }
  // A null history pointer is not a fault: nothing changes and the read still succeeds.
  if (block == 0) {
    log_.print(kDebug, kDirectMemory, LMU_HERE, "No message array pointer assigned: '%s'",
               last_history_.data());
    return true;
  }
  std::vector<char> slots(kHistorySlots * kHistorySlot);
  if (!memory_.read(block + kHistoryOffset, std::as_writable_bytes(std::span(slots)))) {
    return fault();
  }
  const auto slot = [&](std::size_t i) {
    return text_of(std::span<const char>(slots).subspan(i * kHistorySlot, kHistorySlot));
  };
  bool continued = false;
  std::optional<std::size_t> first;
  // The walk goes from the newest slot backwards, skipping empty slots and continuation slots
  // (leading blank). Example: 45 "Pit open", 46 " for class A", 47 empty gives first = 45 and
  // continued.
  for (std::size_t i = kHistorySlots; i-- > 0;) {
    const auto text = slot(i);
    if (text.empty()) {
      continue;
    }
    if (text.front() == ' ') {
      continued = true;
      continue;
    }
    first = i;
    break;
  }
  // Without a slot that starts a message, nothing is published.
  if (!first) {
    return true;
  }
  std::string message(slot(*first));
  if (continued) {
    // Every later slot starting with a blank is appended, including slots that come after an empty
    // one, so the example above gives "Pit open for class A".
    for (std::size_t i = *first + 1; i < kHistorySlots; ++i) {
      const auto text = slot(i);
      if (!text.empty() && text.front() == ' ') {
        message += text;
      }
    }
  }
  // The cut to 127 characters comes before the comparison, so a longer message compared on the
  // next read is cut the same way.
  message.resize(std::min<std::size_t>(message.size(), 127));
  if (message != text_of(last_history_)) {
    put_text(last_history_, message);
    put_text(extended.history_message, message);
    extended.history_message_tick = now;
    log_.print(kDebug, kDirectMemory, LMU_HERE,
               continued ? "Last history message updated (concatenated): '%s'"
                         : "Last history message updated: '%s'",
               message.c_str());
  }
  return true;
}

// The LSI address is needed too, and the rules-instruction field is only read while stock car
// rules are enabled.
bool DirectMemoryReader::read_lsi(lmu::ExtendedBuffer& extended) {
  if (status_ == 0 || history_ == 0 || speed_limit_ == 0 || lsi_ == 0) {
    return false;
  }
  struct Field {
    std::array<char, 96>& text;
    std::uint64_t& tick;
    const char* message;
  };
  const std::array<Field, 4> fields = {
      Field{extended.lsi_phase, extended.lsi_phase_tick, "LSI Phase message updated: '%s'"},
      Field{extended.lsi_pit_state, extended.lsi_pit_state_tick, "LSI Pit State message updated: '%s'"},
      Field{extended.lsi_order, extended.lsi_order_tick, "LSI Order Instruction message updated: '%s'"},
      Field{extended.lsi_rules, extended.lsi_rules_tick, "LSI Rules Instruction message updated: '%s'"},
  };
  const auto now = log_.environment().tick_ms();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i == 3 && !stock_car_rules_.enabled) {
      break;
    }
    std::array<char, 96> text{};
    if (!read_text(lsi_ + kLsiOffsets[i], text)) {
      log_.print(kError, kDirectMemory, LMU_HERE, "Exception while reading memory, disabling DMA.");
      return false;
    }
    // An empty text is ignored, so a field keeps its last value until a different non-empty text
    // appears.
    if (text[0] != '\0' && text != last_lsi_[i]) {
      last_lsi_[i] = text;
      put_text(fields[i].text, text_of(text));
      fields[i].tick = now;
      log_.print(kDebug, kDirectMemory, LMU_HERE, fields[i].message, fields[i].text.data());
    }
  }
  return true;
}

// Forgetting last_lsi_ makes the next read_lsi republish every non-empty text, even one that is
// unchanged.
void DirectMemoryReader::clear_lsi(lmu::ExtendedBuffer& extended) {
  log_.print(kDebug, kDirectMemory, LMU_HERE, "Clearing LSI values.");
  const auto now = log_.environment().tick_ms();
  for (auto* text :
       {&extended.lsi_phase, &extended.lsi_pit_state, &extended.lsi_order, &extended.lsi_rules}) {
    text->fill('\0');
  }
  for (auto* tick : {&extended.lsi_phase_tick, &extended.lsi_pit_state_tick, &extended.lsi_order_tick,
                     &extended.lsi_rules_tick}) {
    *tick = now;
  }
  last_lsi_ = {};
}

bool DirectMemoryReader::read_new_session(lmu::ExtendedBuffer& extended) {
  if (status_ == 0 || history_ == 0 || speed_limit_ == 0) {
    return false;
  }
  // The LSI fields are cleared before the speed limit is read, so they are cleared even when that
  // read fails.
  clear_lsi(extended);
  float limit = 0;
  if (!memory_.read(speed_limit_, std::as_writable_bytes(std::span(&limit, 1)))) {
    log_.print(kError, kDirectMemory, LMU_HERE, "Excepction while reading memory, disabling DMA.");
    return false;
  }
  extended.pit_speed_limit = limit;
  log_.print(kDebug, kDirectMemory, LMU_HERE, "Current pit speed limit: %f", static_cast<double>(limit));
  return true;
}

}  // namespace lmu_plugin
