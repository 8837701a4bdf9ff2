#pragma once
// The internals dumps (custom variable `DebugISIInternals`): every telemetry and scoring record the
// game passes, as text, in "UserData/Log/LMU_tarvik_InternalsTelemetryOutput.txt" and
// "UserData/Log/LMU_tarvik_InternalsScoringOutput.txt" under the game's working folder, with markers
// for start-up, sessions, realtime and shut-down. Each file is opened once for appending through a
// 2,048-byte buffer; one that cannot be opened is skipped silently and tried again at the next block.
// Binary files: lines end in a line feed on every system, as in the debug log beside them, and the
// game's results text is copied byte for byte (text mode would turn its CR LF into CR CR LF).
#include <cstdio>
#include <filesystem>
#include <span>
#include <string_view>

#include "lmu_plugin/game_records.hpp"

namespace lmu_plugin {

class InternalsDump {
 public:
  explicit InternalsDump(std::filesystem::path game_folder)
      : folder_(std::move(game_folder) / "UserData" / "Log") {}
  InternalsDump(const InternalsDump&) = delete;
  InternalsDump& operator=(const InternalsDump&) = delete;
  ~InternalsDump() { close(); }

  // Empties both files and writes "-STARTUP- (version %.3f)" into each.
  void start(double game_version);
  // Appends a marker line to both files.
  void marker(std::string_view text);
  void telemetry(const game::TelemetryRecord& record);
  // `results` is the game's results text (may be null).
  void scoring(const game::ScoringRecord& info, std::span<const game::VehicleScoringRecord> vehicles,
               const char* results);
  void close();

  [[nodiscard]] std::filesystem::path telemetry_path() const {
    return folder_ / "LMU_tarvik_InternalsTelemetryOutput.txt";
  }
  [[nodiscard]] std::filesystem::path scoring_path() const {
    return folder_ / "LMU_tarvik_InternalsScoringOutput.txt";
  }

 private:
  std::FILE* open(std::FILE*& file, const std::filesystem::path& path, const char* mode);

  std::filesystem::path folder_;
  std::FILE* telemetry_ = nullptr;
  std::FILE* scoring_ = nullptr;
};

}  // namespace lmu_plugin
