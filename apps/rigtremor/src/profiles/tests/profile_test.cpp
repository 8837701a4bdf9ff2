/*
 * Tests reading and writing profile text. deserialize_profile_v2_content accepts either the older
 * plain list of effect entries or a profile object, and into_profile_v2 turns either one into a
 * ProfileV2. deserialize_profile_v2 takes only the profile form, as an object or as a positional
 * array. The cases check the error messages by prefix or substring, and the exact compact and
 * pretty text the serializers produce.
 */
#include "profiles/profile.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using profiles::Profile;
using profiles::ProfileV2;

// The first entry has no relativeGain or customizations, so it must read as gain 1.0 and nullopt.
// The second has an explicit {} and must read as empty Customizations, not nullopt.
const char* const kLegacyList =
    R"([{"effectName":"engine","activeZones":[{"zoneName":"seatFrontLeft","amplitude":0.4}]},)"
    R"( {"effectName":"abs","activeZones":[],"relativeGain":1.5,"customizations":{}}])";

TEST(ProfileContent, TheOlderListBecomesAnUnknownProfileWithItsEffectsInOrder) {
  auto content = profiles::deserialize_profile_v2_content(kLegacyList);
  ASSERT_TRUE(content) << content.error().text();
  ASSERT_TRUE(std::holds_alternative<std::vector<effects::UiEffect>>(*content));
  const ProfileV2 profile = profiles::into_profile_v2(std::move(*content));

  // A list carries no profile fields, so the profile takes every field from default_profile, and
  // the lines below pin those values.
  ProfileV2 expected = profiles::default_profile();
  expected.effect_sets = {
      {"engine", {{"seatFrontLeft", 0.4f}}, 1.0f, std::nullopt},
      {"abs", {}, 1.5f, effects::Customizations{}},
  };
  EXPECT_EQ(profile, expected);
  EXPECT_EQ(profile.profile_name, "Unknown");
  EXPECT_EQ(profile.author, "Unknown");
  EXPECT_EQ(profile.version, 2);
  EXPECT_EQ(profile.game, telemetry::Game::AssettoCorsa);
  EXPECT_TRUE(profile.tags.empty());
  EXPECT_FALSE(profile.is_favourite);
}

TEST(ProfileContent, AnEmptyListIsAnEmptyUnknownProfile) {
  // Whitespace around the value is accepted. An empty list gives the default profile with no
  // effect entries.
  auto content = profiles::deserialize_profile_v2_content("  []  ");
  ASSERT_TRUE(content);
  EXPECT_EQ(profiles::into_profile_v2(std::move(*content)), profiles::default_profile());
}

TEST(ProfileContent, AProfileObjectIsKeptAsItIs) {
  // The game is also accepted as an object keyed by variant name, and an unknown top-level key is
  // ignored rather than refused.
  const std::string text =
      R"({"profileName":"Mine","version":3,"author":"me","game":{"iRacing":null},"tags":["rain"],)"
      R"("isFavourite":true,"effectSets":[],"unknownKey":{"deep":[1,2]}})";
  auto content = profiles::deserialize_profile_v2_content(text);
  ASSERT_TRUE(content) << content.error().text();
  ASSERT_TRUE(std::holds_alternative<ProfileV2>(*content));
  const ProfileV2 expected{"Mine", 3, "me", telemetry::Game::IRacing, {"rain"}, true, {}};
  EXPECT_EQ(profiles::into_profile_v2(std::move(*content)), expected);
}

TEST(ProfileContent, RefusalsNameTheirCause) {
  struct Case {
    const char* name;
    std::string text;
    // An empty content_error means the content reader must accept the text. It is compared as a
    // prefix of the message, while v2_error only has to occur somewhere in the message.
    std::string content_error;  // deserialize_profile_v2_content
    std::string v2_error;       // deserialize_profile_v2
  };
  const std::string untagged = "data did not match any variant of untagged enum Profile";
  const Case cases[] = {
      {"object without tags",
       R"({"profileName":"a","version":2,"author":"b","game":"AC","isFavourite":false,"effectSets":[]})",
       untagged, "missing field `tags`"},
      {"older list read as ProfileV2", kLegacyList, "", "invalid type: map, expected a string"},
      {"empty list read as ProfileV2", "[]", "",
       "invalid length 0, expected struct ProfileV2 with 7 elements"},
      {"unknown game",
       R"({"profileName":"a","version":2,"author":"b","game":"acc","tags":[],)"
       R"("isFavourite":false,"effectSets":[]})",
       untagged, "unknown variant `acc`"},
      {"text after the value", "[] x", "trailing characters", "invalid length 0"},
      {"profile followed by text",
       R"({"profileName":"a","version":2,"author":"b","game":"AC","tags":[],"isFavourite":false,"effectSets":[]}})",
       "trailing characters", "trailing characters"},
      {"a string", R"("profile")", untagged, "invalid type: string \"profile\", expected struct ProfileV2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto content = profiles::deserialize_profile_v2_content(c.text);
    if (c.content_error.empty()) {
      EXPECT_TRUE(content);
    } else {
      ASSERT_FALSE(content);
      // rfind with position 0 only matches at the start, making this a prefix test.
      EXPECT_EQ(content.error().message.rfind(c.content_error, 0), 0u) << content.error().text();
    }
    auto v2 = profiles::deserialize_profile_v2(c.text);
    ASSERT_FALSE(v2);
    EXPECT_NE(v2.error().message.find(c.v2_error), std::string::npos) << v2.error().text();
  }
}

TEST(ProfileContent, ASyntaxErrorIsReportedAsSuch) {
  auto content = profiles::deserialize_profile_v2_content(R"({"profileName": )");
  ASSERT_FALSE(content);
  // Broken syntax must give the parser's own error, not the untagged-variant message that the
  // content reader gives for well-formed text of the wrong shape.
  EXPECT_EQ(content.error().message.find("untagged"), std::string::npos) << content.error().text();
}

TEST(ProfileJson, CompactAndArrayFormsCarryEveryFieldInOrder) {
  const ProfileV2 profile{"Night",
                          2,
                          "Ann",
                          telemetry::Game::F1_24,
                          {"a", "b"},
                          true,
                          {{"abs", {{"seatMiddleLeft", 1.0f}}, 1.6f, {}}}};
  std::string compact;
  profiles::serialize_profile_v2(compact, profile);
  EXPECT_EQ(
      compact,
      R"({"profileName":"Night","version":2,"author":"Ann","game":"F1 24","tags":["a","b"],"isFavourite":true,)"
      R"("effectSets":[{"effectName":"abs","activeZones":[{"zoneName":"seatMiddleLeft","amplitude":1.0}],)"
      R"("relativeGain":1.6,"customizations":null}]})");
  EXPECT_EQ(profiles::deserialize_profile_v2(compact).value(), profile);

  const std::string array =
      R"(["Night",2,"Ann","F1 24",["a","b"],true,[["abs",[["seatMiddleLeft",1]],1.6,null]]])";
  EXPECT_EQ(profiles::deserialize_profile_v2(array).value(), profile);
  // The array lacks its seventh element, the effect sets, so it is refused.
  EXPECT_FALSE(profiles::deserialize_profile_v2(R"(["Night",2,"Ann","F1 24",["a","b"],true])"));
}

TEST(ProfileJson, PrettyJsonIsTheProfileFileForm) {
  ProfileV2 profile = profiles::default_profile();
  profile.profile_name = "Road";
  profile.effect_sets = {{"engine", {}, 1.0f, effects::Customizations{{"rpm_min", 2000}}}};
  // Returns the profile's name beside its text. The text uses two-space indentation and has no
  // trailing newline.
  const auto [name, text] = profiles::profile_to_pretty_json(profile);
  EXPECT_EQ(name, "Road");
  EXPECT_EQ(text,
            "{\n"
            "  \"profileName\": \"Road\",\n"
            "  \"version\": 2,\n"
            "  \"author\": \"Unknown\",\n"
            "  \"game\": \"AC\",\n"
            "  \"tags\": [],\n"
            "  \"isFavourite\": false,\n"
            "  \"effectSets\": [\n"
            "    {\n"
            "      \"effectName\": \"engine\",\n"
            "      \"activeZones\": [],\n"
            "      \"relativeGain\": 1.0,\n"
            "      \"customizations\": {\n"
            "        \"rpm_min\": 2000\n"
            "      }\n"
            "    }\n"
            "  ]\n"
            "}");
}

}  // namespace
