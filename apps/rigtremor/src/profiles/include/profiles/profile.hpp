#pragma once
// Effect profiles: ProfileV2 (title, version, author, game, tags, favourite mark and its effects), the
// older profile form (a bare list of UiEffect) and their JSON forms.
//
// ProfileV2 follows the record rules of the effect settings (object or array form, unknown keys
// skipped, a key twice refused, every key required; "struct ProfileV2", "struct ProfileV2 with 7
// elements"). Written with every key in field order: pretty (two-space indent, no final line break)
// for profile files, compact for exports and command results.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "effects/settings.hpp"
#include "telemetry/game.hpp"

namespace profiles {

struct ProfileV2 {
  std::string profile_name;  // the title; also the stem of the profile's file name
  std::uint8_t version = 2;
  std::string author;
  telemetry::Game game = telemetry::Game::AssettoCorsa;
  std::vector<std::string> tags;
  bool is_favourite = false;
  std::vector<effects::UiEffect> effect_sets;
  friend bool operator==(const ProfileV2&, const ProfileV2&) = default;
};

// The content of a profile file as read: the older bare list of effects, or a ProfileV2.
using Profile = std::variant<std::vector<effects::UiEffect>, ProfileV2>;

const support::json::RecordType& json_record(std::type_identity<ProfileV2>);

// "Unknown" by "Unknown", version 2, game AC, no tags, not a favourite, no effects.
ProfileV2 default_profile();

// A ProfileV2 from a whole JSON text (the older form is refused).
effects::JsonResult<ProfileV2> deserialize_profile_v2(std::string_view text);
// A profile file in either form: the older list is tried first, then ProfileV2. Content that fits
// neither: "data did not match any variant of untagged enum Profile". A syntax error, or anything
// but whitespace after the value, is refused with the reader's message.
effects::JsonResult<Profile> deserialize_profile_v2_content(std::string_view text);
// A ProfileV2 as is; the older list becomes default_profile() with its effects, in order.
ProfileV2 into_profile_v2(Profile profile);

// Writers append to `out`.
void serialize_profile_v2(std::string& out, const ProfileV2& profile);
void serialize_profile_v2_pretty(std::string& out, const ProfileV2& profile);
// The profile's name and its pretty JSON text (the content of its file).
std::pair<std::string, std::string> profile_to_pretty_json(ProfileV2 profile);

}  // namespace profiles
