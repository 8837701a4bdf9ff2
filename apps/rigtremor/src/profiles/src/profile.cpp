/*
 * Maps profiles to and from JSON. ProfileV2 is described once as a record with camelCase keys, and
 * the record drives both parsing and writing. A Profile is either a bare UiEffect list or a full
 * ProfileV2. deserialize_profile_v2_content accepts both forms, and into_profile_v2 wraps a bare
 * list in the default profile.
 */
#include "profiles/profile.hpp"

#include <nlohmann/json.hpp>

#include "support/json_record.hpp"
#include "support/json_value.hpp"

namespace profiles {

namespace json = support::json;

const json::RecordType& json_record(std::type_identity<ProfileV2>) {
  using json::field;
  using json::logged_as;
  // Built once on first use. The first string of each field is its JSON key, so renaming one
  // changes what files must contain.
  static const auto type = json::record<ProfileV2>(
      "ProfileV2", field("profileName", &ProfileV2::profile_name, logged_as("profile_name")),
      field("version", &ProfileV2::version), field("author", &ProfileV2::author),
      field("game", &ProfileV2::game), field("tags", &ProfileV2::tags),
      field("isFavourite", &ProfileV2::is_favourite, logged_as("is_favourite")),
      field("effectSets", &ProfileV2::effect_sets, logged_as("effect_sets")));
  return type;
}

ProfileV2 default_profile() {
  // This is the base for a bare effect list and for built-in profiles, so any value changed here
  // shows up in both.
  return ProfileV2{.profile_name = "Unknown",
                   .version = 2,
                   .author = "Unknown",
                   .game = telemetry::Game::AssettoCorsa,
                   .tags = {},
                   .is_favourite = false,
                   .effect_sets = {}};
}

effects::JsonResult<ProfileV2> deserialize_profile_v2(std::string_view text) {
  return json::parse<ProfileV2>(text);
}

effects::JsonResult<Profile> deserialize_profile_v2_content(std::string_view text) {
  // The value is buffered first, as a whole, so that each form is tried on the same content.
  json::Document document;
  document.load_text(text);
  json::Reader reader(document);
  nlohmann::json value;
  if (auto read = json::read_any(reader, value); !read) {
    return support::fail(std::move(read.error()));
  }
  Profile profile;
  // The bare-list form is tried first and ProfileV2 second. When neither matches, a single generic
  // error is returned, and the reasons for each form's failure are dropped.
  if (auto list = json::from_value<std::vector<effects::UiEffect>>(value)) {
    profile = std::move(*list);
  } else if (auto v2 = json::from_value<ProfileV2>(value)) {
    profile = std::move(*v2);
  } else {
    return support::fail(
        json::Error{"data did not match any variant of untagged enum Profile", std::nullopt});
  }
  // finish runs only after a form has matched, so a mismatch is reported before anything finish
  // would report.
  if (auto end = reader.finish(); !end) {
    return support::fail(std::move(end.error()));
  }
  return profile;
}

ProfileV2 into_profile_v2(Profile profile) {
  if (auto* v2 = std::get_if<ProfileV2>(&profile)) {
    return std::move(*v2);
  }
  ProfileV2 converted = default_profile();
  converted.effect_sets = std::move(std::get<std::vector<effects::UiEffect>>(profile));
  return converted;
}

void serialize_profile_v2(std::string& out, const ProfileV2& profile) {
  json::write(out, profile);
}

void serialize_profile_v2_pretty(std::string& out, const ProfileV2& profile) {
  json::write(out, profile, json::Style::Pretty);
}

std::pair<std::string, std::string> profile_to_pretty_json(ProfileV2 profile) {
  std::string text;
  serialize_profile_v2_pretty(text, profile);
  // The name is moved out only after serialization, because moving it first would write an empty
  // name into the JSON. This is why the profile is taken by value.
  return {std::move(profile.profile_name), std::move(text)};
}

}  // namespace profiles
