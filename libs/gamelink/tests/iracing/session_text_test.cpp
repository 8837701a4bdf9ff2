// The session text as the iRacing reader queries it, through IracingSession: on Linux that is yaml-cpp,
// on Windows our reader of the game's YAML subset, so the same expectations hold both builds to the
// same answers.
#include <gtest/gtest.h>

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "gamelink/iracing.hpp"

namespace {

using gamelink::IracingSession;

// Shaped like what the game writes: one-space indentation, sequences at their key's indentation,
// empty values, quoted and unquoted texts with typed names in them.
constexpr std::string_view kSession =
    "---\n"
    "WeekendInfo:\n"
    " TrackName: fake_oval\n"
    " TrackDisplayName: Fake Oval Speedway\n"
    " TrackLength: 2.41 km\n"
    " TrackCity: Sm\xC3\xB8rum\n"
    " TrackID: 166\n"
    " SimMode: full\n"
    " WeekendOptions:\n"
    "  NumStarters: 0\n"
    "  StartingGrid: 2x2 inline pole on right\n"
    "  CommercialMode: consumer\n"
    "  Date: 2024-05-04\n"
    "  TimeOfDay: 1:30 pm\n"
    " TelemetryOptions:\n"
    "  TelemetryDiskFile: \"\"\n"
    "\n"
    "SessionInfo:\n"
    " Sessions:\n"
    " - SessionNum: 0\n"
    "   SessionLaps: unlimited\n"
    "   SessionType: Practice\n"
    "   ResultsPositions:\n"
    "   ResultsFastestLap:\n"
    "   - CarIdx: 255\n"
    "     FastestLap: 0\n"
    " - SessionNum: 1\n"
    "   SessionType: Race\n"
    "\n"
    "DriverInfo:\n"
    " DriverCarIdx: 0\n"
    " Drivers:\n"
    " - CarIdx: 0\n"
    "   UserName: O'Brien \"Bobby\" Smith # typed names keep their quotes\n"
    "   TeamName: 'Team #5, ''Fast'' & co'\n"
    "   CarNumber: \"007\"\n"
    "   AbbrevName: ~\n"
    "   Initials: null\n"
    "   CarScreenName: Sprint Car \"Winged\"\n"
    "...\n";

// The game-shaped text is parsed once and every query runs against it. A path answers text only
// when it ends on a scalar reached through mapping keys; it answers nullopt when it ends on a
// mapping or a sequence, names a missing key, or goes on past a scalar. The quoted empty value of
// TelemetryDiskFile answers an empty string, not nullopt.
TEST(IracingSessionText, TheGameTextAnswersEveryQuery) {
  auto parsed = IracingSession::parse(kSession);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  const auto& session = **parsed;
  struct Query {
    std::vector<std::string_view> path;
    std::optional<std::string> text;
  };
  // text_at takes a brace list, so the vector path is spread by its size into one of three calls,
  // and any other size queries the empty path. For example, {"WeekendInfo", "WeekendOptions",
  // "StartingGrid"} has three names and takes case 3.
  const auto at = [&](const std::vector<std::string_view>& p) -> std::optional<std::string> {
    switch (p.size()) {
      case 1:
        return session.text_at({p[0]});
      case 2:
        return session.text_at({p[0], p[1]});
      case 3:
        return session.text_at({p[0], p[1], p[2]});
      default:
        return session.text_at({});
    }
  };
  const std::vector<Query> queries = {
      {{"WeekendInfo", "SimMode"}, "full"},
      {{"WeekendInfo", "TrackDisplayName"}, "Fake Oval Speedway"},
      {{"WeekendInfo", "TrackCity"}, "Sm\xC3\xB8rum"},
      {{"WeekendInfo", "TrackID"}, "166"},
      {{"WeekendInfo", "WeekendOptions", "StartingGrid"}, "2x2 inline pole on right"},
      {{"WeekendInfo", "WeekendOptions", "TimeOfDay"}, "1:30 pm"},
      {{"WeekendInfo", "TelemetryOptions", "TelemetryDiskFile"}, ""},
      {{"WeekendInfo", "WeekendOptions"}, std::nullopt},          // a mapping
      {{"SessionInfo", "Sessions"}, std::nullopt},                // a sequence
      {{"SessionInfo", "Sessions", "SessionNum"}, std::nullopt},  // items are not keys
      {{"DriverInfo", "DriverCarIdx"}, "0"},
      {{"WeekendInfo", "Missing"}, std::nullopt},
      {{"WeekendInfo", "SimMode", "Deeper"}, std::nullopt},
  };
  // Streaming q.path.back() names the key whose answer differed; every path in the table has at
  // least one name, so back() always has an element.
  for (const auto& q : queries) {
    EXPECT_EQ(at(q.path), q.text) << q.path.back();
  }
}

// Each text is parsed on its own and only key "v" is read. A '#' after a space starts a comment,
// but one glued to text stays ("Bob#5"). ~, NULL and an empty value give nullopt, while a quoted
// "null" is text. A BOM and CRLF endings are dropped. Control bytes 0x01 and 0x7F each read as a
// space, so "Bob\x01 \x7FSmith" gives three spaces. The first of two equal keys wins, and of
// several documents only the last is read.
TEST(IracingSessionText, ScalarsReadAsYamlReadsThem) {
  struct Case {
    std::string_view text;
    std::optional<std::string> value;  // of key "v"
  };
  const std::vector<Case> cases = {
      {"v: Bob # a comment\n", "Bob"},
      {"v: Bob#5\n", "Bob#5"},
      {"v: 'it''s'\n", "it's"},
      {"v: \"tab\\there \\u00e9 \\x41 \\\\ \\\"\"\n", "tab\there \xC3\xA9 A \\ \""},
      {"v: \"\" # empty\n", ""},
      {"v: ~\n", std::nullopt},
      {"v: NULL\n", std::nullopt},
      {"v: \"null\"\n", "null"},
      {"v:\n", std::nullopt},
      {"v:    trailing   \n", "trailing"},
      {"v: a, b [c] {d}\n", "a, b [c] {d}"},
      {"v: http://x.y/z?q=1\n", "http://x.y/z?q=1"},
      {"v: -5\n", "-5"},
      {"\xEF\xBB\xBFv: after a BOM\n", "after a BOM"},
      {"v: crlf\r\nw: 1\r\n", "crlf"},
      {"v: first\nv: second\n", "first"},
      {"\"v\": quoted key\n", "quoted key"},
      {"v: Bob\x01 \x7FSmith\n", "Bob   Smith"},
      {"w: 1\n...\n---\nv: last document\n", "last document"},
  };
  for (const auto& c : cases) {
    auto parsed = IracingSession::parse(c.text);
    // ASSERT_TRUE returns from the test, so the first text that fails to parse ends the loop and
    // the cases after it are not checked.
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ((*parsed)->text_at({"v"}), c.value) << c.text;
  }
}

// Refused texts: ones with no content, an unknown escape \q, a second colon inside a plain value,
// a dedent to an indentation no block opened (" c" under "  b"), a lone flow comma, and an alias
// that was never anchored.
TEST(IracingSessionText, TextsBothParsersRefuse) {
  for (const std::string_view text : {
           std::string_view(""),
           std::string_view("# only a comment\n"),
           std::string_view("v: \"Bob \\q\"\n"),
           std::string_view("v: a: b\n"),
           std::string_view("a:\n  b: 1\n c: 2\n"),
           std::string_view(","),
           std::string_view("a: 1\n---\n, b"),
           std::string_view("v: *undefined_alias\n"),
       }) {
    EXPECT_FALSE(IracingSession::parse(text).has_value()) << text;
  }
}

// The stop is requested before parse starts, so a full, valid text must still give no document,
// and the error must contain "stopped".
TEST(IracingSessionText, AStoppedParseGivesNoDocument) {
  std::stop_source stop;
  stop.request_stop();
  auto parsed = IracingSession::parse(kSession, stop.get_token());
  ASSERT_FALSE(parsed.has_value());
  EXPECT_NE(parsed.error().find("stopped"), std::string::npos) << parsed.error();
}

// A bare start marker, a trailing "---" after a document, or a start marker followed by an end
// marker all leave the last document empty. The parse succeeds, but text_at finds nothing; in "v:
// 1\n---\n" the earlier document's v is not read.
TEST(IracingSessionText, AnEmptyDocumentAnswersNothing) {
  for (const std::string_view text : {"---\n", "v: 1\n---\n", "---\n...\n"}) {
    auto parsed = IracingSession::parse(text);
    ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
    EXPECT_EQ((*parsed)->text_at({"v"}), std::nullopt) << text;
  }
}

}  // namespace
