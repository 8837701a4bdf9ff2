// Our reader of the session text's YAML subset against yaml-cpp over game texts and hostile ones:
// wherever ours accepts, yaml-cpp accepts and reads the same tree, and where a text lies outside the
// subset, ours refuses it with a line number instead of guessing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../fuzz/session_yaml_compare.hpp"

namespace {

namespace compare = gamelink::session_yaml_compare;

// The expectation for one case, checked only after compare::disagreement has reported no fault for
// it.
enum class Expect {
  Same,       // both accept and read the same tree
  Refused,    // both refuse
  Outside,    // yaml-cpp accepts; ours refuses it as outside the subset
  OursFails,  // ours refuses; yaml-cpp may do anything (its own limits)
};

// name feeds SCOPED_TRACE, so a failure message shows which text it came from.
struct Case {
  std::string name;
  std::string text;
  Expect expect;
};

// Level i is key k<i> indented by i spaces, and the leaf sits at depth spaces. Depth 2 gives
// "k0:\n k1:\n  leaf: x\n". The cases use depth 60, which the reader takes, and depth 200, which
// it refuses while yaml-cpp accepts it.
std::string nested_mappings(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) {
    text += std::string(i, ' ') + "k" + std::to_string(i) + ":\n";
  }
  return text + std::string(depth, ' ') + "leaf: x\n";
}

// All the dashes share one line before the scalar. Depth 3 gives "- - - x\n", a sequence nested
// three deep.
std::string compact_items(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) {
    text += "- ";
  }
  return text + "x\n";
}

// Builds a game-shaped document with count drivers of three keys each. Team numbers cycle through
// 0 to 96 and keep their '#' inside single quotes, so it must not be cut as a comment. A count of
// 20'000 gives 60'000 driver lines.
std::string many_drivers(std::size_t count) {
  std::string text = "---\nDriverInfo:\n Drivers:\n";
  for (std::size_t i = 0; i < count; ++i) {
    text += " - CarIdx: " + std::to_string(i) + "\n   UserName: Driver " + std::to_string(i) +
            "\n   TeamName: 'Team #" + std::to_string(i % 97) + "'\n";
  }
  return text + "...\n";
}

std::vector<Case> cases() {
  using namespace std::string_literals;  // the control-character case holds a NUL
  std::vector<Case> all = {
      {"game shape",
       "---\nWeekendInfo:\n SimMode: full\n WeekendOptions:\n  Date: 2024-05-04\n"
       "SessionInfo:\n Sessions:\n - SessionNum: 0\n   ResultsPositions:\n   ResultsFastestLap:\n"
       "   - CarIdx: 255\n     FastestLap: 0\n - SessionNum: 1\n...\n",
       Expect::Same},
      {"two documents", "a: 1\n...\n---\nb: 2\n", Expect::Same},
      {"trailing start marker", "a: 1\n---\n", Expect::Same},
      {"markers with comments", "--- # start\na: 1\n... # end\n", Expect::Same},
      {"only markers", "---\n...\n---\n", Expect::Same},
      {"end marker alone", "...\n", Expect::Same},
      {"end markers after a document", "a: 1\n...\n# c\n...\n", Expect::Same},
      {"end markers alone", "...\n...\n", Expect::Same},
      {"end marker then more", "a: 1\n...\n  c: 2\n", Expect::Same},
      {"empty", "", Expect::Refused},
      {"comments only", "# a\n  # b\n", Expect::Refused},
      {"root sequence", "- a\n- b: 1\n  c: 2\n- - x\n  - y\n-\n- ~\n", Expect::Same},
      {"indented root", "  a: 1\n  b: 2\n", Expect::Same},
      {"root scalar", "just text\n", Expect::Same},
      {"deeper items", "a:\n    - 1\n    -   b: 2\n        c: 3\n", Expect::Same},
      {"empty item then block", "-\n  a: 1\n- \n  - x\n", Expect::Same},
      {"duplicate keys", "a: 1\nb: 2\na: 3\n", Expect::Same},
      {"null keys", "~: 1\nnull: 2\n'~': 3\n", Expect::Same},
      {"comment cuts", "a: b #c\nd: e#f\ng: 'h' # i\nj: \"k\" #l\n", Expect::Same},
      {"quotes inside plain", "a: O'Brien \"B\"\nb: x'y'\n", Expect::Same},
      {"escapes", "a: \"\\0\\a\\b\\t\\n\\v\\f\\r\\e\\ \\/\\L\\P\\x7f\\u20ac\\U0001F600\"\n", Expect::Same},
      {"single quotes", "a: 'it''s # not a comment'\nb: ''\n", Expect::Same},
      {"colon forms", "a: 1:30\nb: x:y\nc: :z\nd: -1\ne: ?q\n", Expect::Same},
      {"crlf", "a: 1\r\nb:\r\n - x\r\n", Expect::Same},
      {"bom",
       "\xEF\xBB\xBF"
       "a: 1\n",
       Expect::Same},
      {"unicode names", "a: \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n", Expect::Same},
      {"control characters", "a: x\x01y\x1F\x7Fz\nb: \0c\n"s, Expect::Same},
      {"trailing white space", "a: 1 \t\nb:   \nc: 'x'  \n", Expect::Same},
      // Tabs.
      {"tab indentation", "a:\n\tb: 1\n", Expect::Refused},
      {"tab before a key", "\ta: 1\n", Expect::OursFails},
      {"tab after colon", "a:\tb\n", Expect::Same},
      {"tab before a colon", "a\t: b\n", Expect::Same},
      {"tab inside a scalar", "a: b\tc\n", Expect::Same},
      {"tab before a comment", "a: b\t# c\n", Expect::Same},
      {"tab-only line", "a: 1\n\t\nb: 2\n", Expect::Refused},
      {"tab after spaces in a blank line", "a:\n  b: 1\n \t\n  c: 2\n", Expect::Refused},
      {"tab in a blank line yaml-cpp takes", "a: 1\n  \t\nb: 2\n", Expect::Outside},
      {"tab after dash", "-\tx\n", Expect::OursFails},
      // Odd indentation.
      {"dedent to no block", "a:\n   b: 1\n  c: 2\n", Expect::Refused},
      {"indented after scalar", "a: 1\n  b: 2\n", Expect::Refused},
      {"items out of line", "a:\n  - x\n - y\n", Expect::Refused},
      {"item under a scalar", "a: 1\n- x\n", Expect::Refused},
      {"more-indented key", "- a: 1\n   b: 2\n", Expect::Refused},
      {"less-indented root line", "  a: 1\n b: 2\n", Expect::Outside},
      {"multi-line plain", "a: one\n  two\n", Expect::Outside},
      {"multi-line quoted", "a: \"one\n  two\"\n", Expect::Outside},
      {"unterminated quote", "a: \"open\n", Expect::OursFails},
      {"escapes yaml-cpp writes as bare bytes", "a: \"\\N\\_\"\n", Expect::Outside},
      // Outside the subset.
      {"flow sequence", "a: [1, 2]\n", Expect::Outside},
      {"flow mapping", "a: {b: 1}\n", Expect::Outside},
      {"block scalar", "a: |\n  text\n", Expect::Outside},
      {"anchor and alias", "a: &x 1\nb: *x\n", Expect::Outside},
      {"tag", "a: !!str 1\n", Expect::Outside},
      {"directive", "%YAML 1.2\n---\na: 1\n", Expect::Outside},
      {"complex key", "? a\n: 1\n", Expect::Outside},
      {"content after a marker", "--- a: 1\n", Expect::OursFails},
      {"lone carriage return", "a: 1\rb: 2\n", Expect::OursFails},
      {"carriage return at the end", "a: 1\r\nb: n\r", Expect::OursFails},
      {"invalid UTF-8", "a: \xFF\xFE\n", Expect::OursFails},
      // Broken texts.
      {"colon in value", "a: b: c\n", Expect::Refused},
      {"unknown escape", "a: \"\\q\"\n", Expect::Refused},
      {"bad surrogate", "a: \"\\ud800\"\n", Expect::Refused},
      {"stalling flow entry", ",", Expect::Refused},
      {"stalling after a document", "a: 1\n---\n, b", Expect::Refused},
      {"text after quote", "a: \"x\"y\n", Expect::Refused},
      {"empty key", ": 1\n", Expect::OursFails},
      // Nesting and size.
      {"nesting the reader takes", nested_mappings(60), Expect::Same},
      {"nesting beyond the reader", nested_mappings(200), Expect::Outside},
      {"compact items the reader takes", compact_items(60), Expect::Same},
      {"compact items beyond anything", compact_items(5000), Expect::OursFails},
      {"flow nesting beyond anything", std::string(100'000, '['), Expect::Refused},
      {"huge game text", many_drivers(20'000), Expect::Same},
      {"huge scalar", "a: " + std::string(2'000'000, 'x') + "\n", Expect::Same},
  };
  return all;
}

// For each case, a disagreement fault is reported and the rest of that case is skipped. Otherwise
// the case's expectation is checked, and then every refusal by our reader must carry an error
// message.
TEST(SessionYamlAgainstYamlCpp, EveryTextReadsTheSameOrIsRefused) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto outcome = compare::compare(c.text);
    if (const auto fault = compare::disagreement(outcome)) {
      ADD_FAILURE() << *fault;
      continue;
    }
    switch (c.expect) {
      case Expect::Same:
        EXPECT_TRUE(outcome.ours.has_value()) << outcome.our_error;
        break;
      case Expect::Refused:
        EXPECT_FALSE(outcome.ours.has_value());
        // The streamed *outcome.theirs is evaluated only when the check fails, that is, when
        // yaml-cpp holds a tree to show.
        EXPECT_FALSE(outcome.theirs.has_value()) << *outcome.theirs;
        break;
      case Expect::Outside:
        EXPECT_FALSE(outcome.ours.has_value());
        EXPECT_TRUE(outcome.theirs.has_value());
        break;
      // Only our side is checked, since yaml-cpp may accept, refuse or hit its own limits on these
      // texts.
      case Expect::OursFails:
        EXPECT_FALSE(outcome.ours.has_value());
        break;
    }
    // Every category applies here, including Same when our reader unexpectedly refused.
    if (!outcome.ours) {
      EXPECT_FALSE(outcome.our_error.empty());
    }
  }
}

TEST(SessionYamlAgainstYamlCpp, ErrorsNameTheLine) {
  auto refused = gamelink::session_yaml::parse_last_document("a: 1\nb:\n\tc: 2\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "line 3: tab in indentation");
}

}  // namespace
