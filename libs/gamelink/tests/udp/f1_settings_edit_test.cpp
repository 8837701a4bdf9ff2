// The F1 settings-file edit on every build: the build's own edit (pugixml on Linux, the XML reader of
// Windows with the splice) agrees with the splice, the splice changes only the "udp" start tag, and a
// file that does not parse stays on disk as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../src/udp/f1_settings_text.hpp"
#include "gamelink/f1.hpp"

namespace {

namespace fs = std::filesystem;
using gamelink::F1Edition;

// A settings file as the game writes it: CRLF line ends, a comment, and the udp element switched
// off at sendRate 20 and format 2023. The tests below expect its line ends and its comment to
// survive the edit.
constexpr std::string_view kGameFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n"
    "<hardware_settings_config version=\"7\">\r\n"
    "\t<!-- written by the game -->\r\n"
    "\t<motion>\r\n"
    "\t\t<udp enabled=\"false\" broadcast=\"false\" ip=\"127.0.0.1\" port=\"20777\" sendRate=\"20\" "
    "format=\"2023\" yourTelemetry=\"restricted\" />\r\n"
    "\t</motion>\r\n"
    "</hardware_settings_config>\r\n";

// One input file with the outcome both edits must give. error holds the expected error text.
// spliced holds the splice's exact rewrite, or nullopt when the file already has the wanted
// values. port is the port that must be read.
struct Case {
  std::string name;
  std::string text;
  std::string error;                   // empty: accepted
  std::optional<std::string> spliced;  // the splice's exact output, when it rewrites
  std::uint16_t port = 0;
};

// Every accepted case must also read enabled as true and sendRate as 60, which the test below
// checks for both edits.
std::vector<Case> cases() {
  std::string game(kGameFile);
  std::string switched = game;
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"enabled=\"false\"", "enabled=\"true\""},
                                 {"sendRate=\"20\"", "sendRate=\"60\""},
                                 {"format=\"2023\"", "format=\"2024\""}}) {
    // Each searched attribute occurs once in the game file, so find always succeeds here. The
    // result is the exact text the splice must produce from the game file.
    switched.replace(switched.find(from), from.size(), to);
  }
  // Wraps a udp attribute list in a minimal root/motion/udp document. The udp element is
  // self-closing, with no space of its own before "/>".
  const auto file = [](std::string_view udp) {
    return "<root>\n<motion>\n<udp " + std::string(udp) + "/>\n</motion>\n</root>\n";
  };
  // Appended attributes go straight after the last existing attribute, in double quotes, so a
  // trailing space in the original stays before "/>". An existing value is replaced inside its own
  // quotes. A value that already reads right, like sendRate '6&#48;' read as 60, is left as
  // written.
  return {
      {"game file", game, "", switched, 20777},
      {"already on", switched, "", std::nullopt, 20777},
      {"absent attributes appended", file("port='9' x=\"&amp;&#65;\" "), "",
       file("port='9' x=\"&amp;&#65;\" enabled=\"true\" sendRate=\"60\" format=\"2024\" "), 9},
      {"single quotes and entities kept",
       file("enabled='TRUE' port='+20777' sendRate='6&#48;' format='2024'"), "",
       file("enabled='true' port='+20777' sendRate='6&#48;' format='2024'"), 20777},
      {"first motion and first udp only",
       "<r><motion><udp port='1'/><udp port='2'/></motion><motion><udp port='3'/></motion></r>", "",
       "<r><motion><udp port='1' enabled=\"true\" sendRate=\"60\" format=\"2024\"/><udp port='2'/></motion>"
       "<motion><udp port='3'/></motion></r>",
       1},
      {"comments, CDATA and a BOM",
       "\xEF\xBB\xBF<!-- <motion> --><r><![CDATA[<motion><udp/>]]><?pi <udp/>?><motion>"
       "<udp enabled=\"true\" sendRate=\"60\" format=\"2024\" port=\"5\"></udp></motion></r>\n",
       "", std::nullopt, 5},
      {"bad port", file("enabled=\"true\" sendRate=\"60\" format=\"2024\" port=\"-1\""),
       "InvalidFormat: port"},
      {"large port", file("enabled=\"true\" sendRate=\"60\" format=\"2024\" port=\"70000\""),
       "InvalidFormat: port"},
      {"no port", file("enabled=\"true\" sendRate=\"60\" format=\"2024\""), "MissingField: port"},
      {"no motion", "<root>\n<other/>\n</root>\n", "MissingField: motion"},
      {"udp too deep", "<root>\n<motion><x><udp/></x></motion>\n</root>\n", "MissingField: udp"},
      {"motion too deep", "<root><x><motion><udp port='1'/></motion></x></root>", "MissingField: motion"},
      {"unclosed", "<root><motion>", "ParserError"},
      {"mismatched end tag", "<root><motion><udp port='1'/></other></root>", "ParserError"},
      {"not xml", "not xml at all", "ParserError"},
      {"empty", "", "ParserError"},
      {"unquoted attribute", "<r><motion><udp port=1/></motion></r>", "ParserError"},
      {"unclosed comment", "<r><motion><udp port='1'/></motion></r><!--", "ParserError"},
  };
}

// Both edits run on the same text. On error their error texts must match exactly; on success their
// ports and switched-on values must match.
TEST(F1SettingsEdit, TheBuildsEditAgreesWithTheSplice) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    auto spliced = gamelink::f1_settings_text::edit(c.text);
    auto edited = gamelink::edit_f1_settings(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(spliced);
      EXPECT_EQ(spliced.error().text(), c.error);
      ASSERT_FALSE(edited);
      EXPECT_EQ(edited.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(spliced) << spliced.error().text();
    ASSERT_TRUE(edited) << edited.error().text();
    // Only the splice's output is compared as exact text. For the build's edit, only whether it
    // rewrites is compared.
    EXPECT_EQ(spliced->rewritten, c.spliced);
    EXPECT_EQ(edited->rewritten.has_value(), c.spliced.has_value());
    EXPECT_EQ(spliced->settings.port, c.port);
    EXPECT_EQ(edited->settings.port, c.port);
    EXPECT_TRUE(spliced->settings.enabled && edited->settings.enabled);
    EXPECT_EQ(spliced->settings.send_rate, 60U);
    EXPECT_EQ(edited->settings.send_rate, 60U);
    // A second splice over the spliced output must find nothing to change, so applying the edit
    // twice gives the same file as applying it once.
    if (spliced->rewritten) {
      auto again = gamelink::f1_settings_text::edit(*spliced->rewritten);
      ASSERT_TRUE(again);
      EXPECT_FALSE(again->rewritten) << "the rewritten file needs nothing more";
    }
  }
}

// Gives each test an empty documents folder that holds only the directory of the F1 25 settings
// file.
class F1SettingsFile : public testing::Test {
 protected:
  void SetUp() override {
    // The fixture's address and the current test's name keep the folder name distinct for each
    // test.
    documents_ = fs::temp_directory_path() /
                 ("rt-f1-settings-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears whatever an earlier run left under the same name, so each test starts from an empty
    // folder.
    fs::remove_all(documents_);
    path_ = documents_ / gamelink::f1_settings_relative_path(F1Edition::F1_2025);
    fs::create_directories(path_.parent_path());
  }
  void TearDown() override { fs::remove_all(documents_); }

  // Binary mode writes CR LF exactly as given, which the carriage-return count below depends on.
  void write(std::string_view text) const { std::ofstream(path_, std::ios::binary) << text; }
  std::string read() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
  }

  fs::path documents_;
  fs::path path_;
};

TEST_F(F1SettingsFile, AFileThatDoesNotParseIsLeftAsItWas) {
  // Dropping the last 10 bytes removes "_config>\r\n", leaving the unfinished end tag
  // "</hardware_settings", so the file no longer parses.
  const std::string broken = std::string(kGameFile.substr(0, kGameFile.size() - 10));
  write(broken);
  auto prepared = gamelink::prepare_f1_settings(F1Edition::F1_2025, documents_);
  ASSERT_FALSE(prepared);
  // prepare_f1_settings reports the parse failure wrapped inside a ValidationError.
  EXPECT_EQ(prepared.error().text(), "ValidationError ParserError");
  // The failed prepare must leave the bytes on disk unchanged.
  EXPECT_EQ(read(), broken);
  EXPECT_EQ(std::distance(fs::directory_iterator(path_.parent_path()), fs::directory_iterator()), 1)
      << "no temporary file left behind";
}

TEST_F(F1SettingsFile, TheGameFileIsSwitchedOnInPlace) {
  write(kGameFile);
  auto prepared = gamelink::prepare_f1_settings(F1Edition::F1_2025, documents_);
  ASSERT_TRUE(prepared) << prepared.error().text();
  EXPECT_EQ(prepared->port, 20777);
  const auto text = read();
  // The build's edit reads the file back from disk and must find the udp element already switched
  // on.
  auto again = gamelink::edit_f1_settings(text);
  ASSERT_TRUE(again) << text;
  EXPECT_FALSE(again->rewritten) << text;
  EXPECT_NE(text.find("<!-- written by the game -->"), std::string::npos);
  // Equal carriage-return counts show the in-place rewrite kept every CRLF line end.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), std::count(kGameFile.begin(), kGameFile.end(), '\r'));
  // The folder must still hold a single entry, the settings file itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(path_.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
