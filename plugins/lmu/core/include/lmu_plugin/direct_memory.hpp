#pragma once
// Optional reads of values the game shows but its plug-in interface does not carry (status message,
// last history message, pit speed limit, race-control "LSI" messages), found in the game executable's
// image by byte patterns and published in Extended. Every access to game memory goes through
// GameMemory, whose reads fail (instead of faulting) on an address that is not readable; a failed
// read turns the feature off.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gamelink/lmu_contract.hpp"
#include "lmu_plugin/log.hpp"

namespace lmu_plugin {

class GameMemory {
 public:
  virtual ~GameMemory() = default;
  struct Image {
    std::uintptr_t base;
    std::size_t size;
  };
  // The game executable's image, or nothing when it cannot be found.
  [[nodiscard]] virtual std::optional<Image> image() = 0;
  // Copies out.size() bytes from `address`; false (nothing promised in `out`) when any of them
  // cannot be read.
  [[nodiscard]] virtual bool read(std::uintptr_t address, std::span<std::byte> out) = 0;
};

// A byte pattern: "?" in `mask` marks a byte that is not compared; `displacement` is the position of
// a 32-bit instruction-relative operand inside the match.
struct BytePattern {
  std::span<const std::uint8_t> bytes;
  std::string_view mask;
  std::size_t displacement;
};

// The first match of `pattern` in the image, found at every start position (a match may begin
// inside a partial one), resolved to its operand's target (match + displacement + 4 + operand).
// Nothing when absent; nothing and `faulted` set when the image could not be read.
std::optional<std::uintptr_t> find_pattern(GameMemory& memory, const BytePattern& pattern, bool& faulted);

// The stock-car rules plug-in's settings, read from the game's custom-variables text.
struct StockCarRules {
  bool enabled = false;
  std::int32_t double_file_type = -1;
};
// Reads the "StockCarRules.dll" section as the game writes it: CR LF lines from the name on, up to a
// line holding "}"; enabled where a line holds ` " Enabled":1`, "DoubleFileType" from the one digit
// after ` "DoubleFileType":`; the first of each counts. When the lines run out (no further CR LF)
// before the search ends, neither is set: false and -1.
StockCarRules parse_stock_car_rules(std::string_view text);

// The whole text of the opened custom-variables file, which it closes. The C library's failures are
// logged as the game's own plug-ins log them: "fseek() failed with: %d", "fread() failed." (also for a
// file over support::kMaxTextFileBytes: no text then), "fclose() failed with: %d" (the text read is
// kept).
std::optional<std::string> read_custom_variables(std::FILE* file, Log& log);

class DirectMemoryReader {
 public:
  DirectMemoryReader(GameMemory& memory, Log& log) : memory_(memory), log_(log) {}

  // Resolves the four addresses and reads the stock-car rules settings from
  // "<game_folder>/UserData/player/CustomPluginVariables.json".
  bool initialize(const std::filesystem::path& game_folder);
  [[nodiscard]] const StockCarRules& stock_car_rules() const { return stock_car_rules_; }

  // Status and history messages into `extended` (every scoring update).
  bool read(gamelink::lmu::ExtendedBuffer& extended);
  // The four LSI messages (while the LSI is visible).
  bool read_lsi(gamelink::lmu::ExtendedBuffer& extended);
  void clear_lsi(gamelink::lmu::ExtendedBuffer& extended);
  // Clears the LSI values and publishes the pit speed limit (session start).
  bool read_new_session(gamelink::lmu::ExtendedBuffer& extended);

 private:
  bool read_text(std::uintptr_t address, std::span<char> out);
  // The whole custom-variables file (read_custom_variables once opened); a failed open is logged as
  // "fopen_s() failed with: %d".
  std::optional<std::string> read_variables(const std::filesystem::path& path);

  GameMemory& memory_;
  Log& log_;
  std::uintptr_t status_ = 0;
  std::uintptr_t history_ = 0;
  std::uintptr_t speed_limit_ = 0;
  std::uintptr_t lsi_ = 0;
  std::array<char, 128> last_status_{};
  std::array<char, 128> last_history_{};
  std::array<std::array<char, 96>, 4> last_lsi_{};
  StockCarRules stock_car_rules_;
};

}  // namespace lmu_plugin
