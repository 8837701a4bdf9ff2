#pragma once
// Effect settings records as the web UI, the commands and the stored files know them: UiEffect (one
// effect of an effect set or profile), ActiveZones (one zone with its amplitude), GainSettingsData
// (seat and backrest gains) and UserSettings (settings.json).
//
// JSON forms: camelCase keys; read from an object (unknown keys skipped, a key twice refused,
// missing optional keys defaulted) or from an array of the values in field order; written with every
// field in field order, compact or pretty (two-space indent, no final line break). Gains are fractions
// in memory and whole percents 0..255 in every JSON form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "effects/effect.hpp"
#include "support/json_reader.hpp"
#include "support/json_writer.hpp"

namespace support::json {
class RecordType;
}

namespace effects {

struct ActiveZones {
  std::string zone_name;  // a SeatZone's camelCase name; not checked here
  float amplitude = 0.0f;
  friend bool operator==(const ActiveZones&, const ActiveZones&) = default;
};

struct UiEffect {
  std::string effect_name;  // "engine", "gearShift", "abs", "wheelSlip", "roadFeel"; not checked here
  std::vector<ActiveZones> active_zones;
  float relative_gain = 1.0f;
  // Each value exactly as read. No map (null) and an empty map are different values.
  std::optional<Customizations> customizations;
  friend bool operator==(const UiEffect&, const UiEffect&) = default;
};

struct GainSettingsData {
  float seat = 0.0f;      // fraction: 1.0 = 100 %
  float backrest = 0.0f;  // fraction
  friend bool operator==(const GainSettingsData&, const GainSettingsData&) = default;
};

// The percent integers of a GainSettingsData as they stand in JSON.
struct GainPercents {
  std::uint8_t seat = 0;
  std::uint8_t backrest = 0;
  friend bool operator==(const GainPercents&, const GainPercents&) = default;
};

struct UserSettings {
  std::string effect_set_name;
  GainSettingsData gain;
  bool tray_app_enabled = false;
  friend bool operator==(const UserSettings&, const UserSettings&) = default;
};

// "INTERNAL:IMMERSIVE", gains 0.8 and 0.8, tray off.
UserSettings default_user_settings();

// A fraction as a JSON percent: gain × 100 rounded half away from zero, limited to 0..255; NaN gives 0.
std::uint8_t gain_to_percent(float gain);
// A JSON percent as a fraction: percent / 100 in single precision.
float percent_to_gain(std::uint8_t percent);

// Record declarations for the codec (support/json_record.hpp); expecting texts "struct UiEffect",
// "struct ActiveZones", "struct GainSettingsData", "struct UserSettings".
const support::json::RecordType& json_record(std::type_identity<ActiveZones>);
const support::json::RecordType& json_record(std::type_identity<UiEffect>);
const support::json::RecordType& json_record(std::type_identity<GainSettingsData>);
const support::json::RecordType& json_record(std::type_identity<GainPercents>);
const support::json::RecordType& json_record(std::type_identity<UserSettings>);

using JsonError = support::json::Error;
template <class T>
using JsonResult = support::Result<T, JsonError>;

// A list of UiEffect from a whole JSON text (an array; only whitespace may follow it).
JsonResult<std::vector<UiEffect>> deserialize_ui_effects(std::string_view text);
// A list of UiEffect from an already parsed JSON value (a command argument).
JsonResult<std::vector<UiEffect>> deserialize_ui_effect_content(const nlohmann::json& value);
// UserSettings from a whole JSON text (settings.json).
JsonResult<UserSettings> deserialize_user_settings(std::string_view text);
// The two percent integers of a gain object from an already parsed JSON value.
JsonResult<GainPercents> deserialize_gain_settings(const nlohmann::json& value);
// The gains of a command argument, as fractions.
JsonResult<GainSettingsData> gain_settings_from_command(const nlohmann::json& value);

// Writers append to `out`.
void serialize_ui_effects(std::string& out, const std::vector<UiEffect>& effects);  // compact
void serialize_user_settings(std::string& out, const UserSettings& settings);       // compact
void serialize_user_settings_pretty(std::string& out, const UserSettings& settings);
// The member "gain" with its object, inside a compact object the caller has opened.
void serialize_gain_entry(support::json::Writer& writer, const GainSettingsData& gain);

// Debug text of a list: [UiEffect { effect_name: "engine", active_zones: [ActiveZones { zone_name:
// "seatFrontLeft", amplitude: 0.4 }], relative_gain: 1.0, customizations: None }].
std::string ui_effects_debug_text(const std::vector<UiEffect>& effects);

}  // namespace effects
