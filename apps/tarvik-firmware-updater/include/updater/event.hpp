#pragma once
// The updater's one UI event, "firmware-updater-event": {"type":"<variant>","payload":<value>}
// with no "payload" key for Done.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace updater {

inline constexpr std::string_view kUpdaterEventName = "firmware-updater-event";

enum class UpdateTarget : std::uint8_t { MainMCU, BackMCU, Fpga };
const char* to_string(UpdateTarget target);  // "MainMCU", "BackMCU", "Fpga"

struct FirmwareUpdaterEvent {
  enum class Type : std::uint8_t { StartUpdate, Progress, Error, UpdateFinished, Done };
  Type type = Type::Done;
  UpdateTarget target = UpdateTarget::MainMCU;  // StartUpdate, UpdateFinished
  std::uint8_t percent = 0;                     // Progress
  std::string text;                             // Error (may be empty)

  static FirmwareUpdaterEvent start_update(UpdateTarget target) { return {Type::StartUpdate, target, 0, {}}; }
  static FirmwareUpdaterEvent progress(std::uint8_t percent) { return {Type::Progress, {}, percent, {}}; }
  static FirmwareUpdaterEvent error(std::string text) { return {Type::Error, {}, 0, std::move(text)}; }
  static FirmwareUpdaterEvent update_finished(UpdateTarget target) {
    return {Type::UpdateFinished, target, 0, {}};
  }
  static FirmwareUpdaterEvent done() { return {}; }

  friend bool operator==(const FirmwareUpdaterEvent&, const FirmwareUpdaterEvent&) = default;
};

const char* to_string(FirmwareUpdaterEvent::Type type);
// The event's JSON form: `type` first, then `payload` (absent for Done).
nlohmann::ordered_json to_json(const FirmwareUpdaterEvent& event);

}  // namespace updater
