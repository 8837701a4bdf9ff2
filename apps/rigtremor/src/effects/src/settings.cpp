/*
 * Describes how effect lists, user settings and gains map to JSON through support::json record
 * descriptions, and wraps those descriptions in thin parse, convert and write functions. Gains are
 * fractions in memory. GainSettingsData stores them in JSON as whole percents through
 * PercentCodec. GainPercents reads the same keys as plain integers, and gain_settings_from_command
 * converts them to fractions afterwards.
 */
#include "effects/settings.hpp"

#include <cmath>

#include "support/json_record.hpp"
#include "support/json_value.hpp"

namespace effects {
namespace {

namespace json = support::json;

// A gain: a fraction in memory, a whole percent 0..255 in JSON.
struct PercentCodec {
  // value changes only when the integer read succeeds.
  static json::Status read(json::Reader& reader, float& value) {
    std::uint8_t percent = 0;
    json::Status status = json::Codec<std::uint8_t>::read(reader, percent);
    if (status) {
      value = percent_to_gain(percent);
    }
    return status;
  }
  static void write(json::Writer& writer, float value) {
    // Goes through gain_to_percent's rounding and clamping, so 0.8 is written as 80.
    writer.unsigned_integer(static_cast<std::uint64_t>(gain_to_percent(value)));
  }
  // Debug text shows the stored fraction, not the percent.
  static void debug(std::string& out, float value) { json::append_shortest(out, value); }
};

}  // namespace

UserSettings default_user_settings() {
  return UserSettings{
      .effect_set_name = "INTERNAL:IMMERSIVE", .gain = {0.8f, 0.8f}, .tray_app_enabled = false};
}

// Rounds to the nearest whole percent and clamps into 0..255. NaN and non-positive gains give 0.
// For example, 0.804 gives 80 and 3.0 gives 255.
std::uint8_t gain_to_percent(float gain) {
  const float percent = std::round(gain * 100.0f);
  if (std::isnan(percent) || percent <= 0.0f) {
    return 0;
  }
  return percent >= 255.0f ? 255 : static_cast<std::uint8_t>(percent);
}

// For example, 80 gives 0.8 and 255 gives 2.55.
float percent_to_gain(std::uint8_t percent) {
  return static_cast<float>(percent) / 100.0f;
}

const json::RecordType& json_record(std::type_identity<ActiveZones>) {
  using json::field;
  using json::logged_as;
  // Each record description is built once, on first use, in a function-local static.
  static const auto type = json::record<ActiveZones>(
      "ActiveZones", field("zoneName", &ActiveZones::zone_name, logged_as("zone_name")),
      field("amplitude", &ActiveZones::amplitude));
  return type;
}

const json::RecordType& json_record(std::type_identity<UiEffect>) {
  using json::field;
  using json::logged_as;
  static const auto type = json::record<UiEffect>(
      "UiEffect", field("effectName", &UiEffect::effect_name, logged_as("effect_name")),
      field("activeZones", &UiEffect::active_zones, logged_as("active_zones")),
      field("relativeGain", &UiEffect::relative_gain, json::default_value(1.0f), logged_as("relative_gain")),
      field("customizations", &UiEffect::customizations));
  return type;
}

const json::RecordType& json_record(std::type_identity<GainSettingsData>) {
  using json::field;
  static const auto type = json::record<GainSettingsData>(
      "GainSettingsData", field("seat", &GainSettingsData::seat, json::with_codec<PercentCodec>),
      field("backrest", &GainSettingsData::backrest, json::with_codec<PercentCodec>));
  return type;
}

const json::RecordType& json_record(std::type_identity<GainPercents>) {
  using json::field;
  // Uses the same record name and keys as GainSettingsData, but the fields are raw integers with
  // no percent conversion.
  static const auto type = json::record<GainPercents>("GainSettingsData", field("seat", &GainPercents::seat),
                                                      field("backrest", &GainPercents::backrest));
  return type;
}

const json::RecordType& json_record(std::type_identity<UserSettings>) {
  using json::field;
  using json::logged_as;
  static const auto type = json::record<UserSettings>(
      "UserSettings", field("effectSetName", &UserSettings::effect_set_name, logged_as("effect_set_name")),
      field("gain", &UserSettings::gain),
      field("trayAppEnabled", &UserSettings::tray_app_enabled, json::default_value(false),
            logged_as("tray_app_enabled")));
  return type;
}

JsonResult<std::vector<UiEffect>> deserialize_ui_effects(std::string_view text) {
  return json::parse<std::vector<UiEffect>>(text);
}

JsonResult<std::vector<UiEffect>> deserialize_ui_effect_content(const nlohmann::json& value) {
  return json::from_value<std::vector<UiEffect>>(value);
}

JsonResult<UserSettings> deserialize_user_settings(std::string_view text) {
  return json::parse<UserSettings>(text);
}

JsonResult<GainPercents> deserialize_gain_settings(const nlohmann::json& value) {
  return json::from_value<GainPercents>(value);
}

// A parse error is passed on unchanged. Otherwise each whole percent is divided by 100.
JsonResult<GainSettingsData> gain_settings_from_command(const nlohmann::json& value) {
  auto percents = deserialize_gain_settings(value);
  if (!percents) {
    return support::fail(std::move(percents.error()));
  }
  return GainSettingsData{percent_to_gain(percents->seat), percent_to_gain(percents->backrest)};
}

void serialize_ui_effects(std::string& out, const std::vector<UiEffect>& effects) {
  json::write(out, effects);
}

void serialize_user_settings(std::string& out, const UserSettings& settings) {
  json::write(out, settings);
}

void serialize_user_settings_pretty(std::string& out, const UserSettings& settings) {
  json::write(out, settings, json::Style::Pretty);
}

// Writes a "gain" key followed by the percent-coded gain object.
void serialize_gain_entry(json::Writer& writer, const GainSettingsData& gain) {
  writer.key("gain");
  json::Codec<GainSettingsData>::write(writer, gain);
}

std::string ui_effects_debug_text(const std::vector<UiEffect>& effects) {
  return json::debug_text(effects);
}

}  // namespace effects
