// The Windows edit lets XmlLite decide what is XML: files the splice alone would take but that are not
// well-formed are refused, and the file's own bytes survive the edit.
#include <gtest/gtest.h>

#include <string_view>

#include "../../src/udp/f1_settings_text.hpp"
#include "gamelink/f1.hpp"

namespace {

// Wine's XmlLite checks less than Windows' (entity references in text, namespace prefixes): the cases
// here are refused by both.
TEST(F1SettingsXmlLite, FilesThatAreNotWellFormedAreRefused) {
  for (const std::string_view text : {
           std::string_view("<c><motion><udp port='1'/></motion><!-- a -- b --></c>"),
           std::string_view("<!DOCTYPE c><c><motion><udp port='1'/></motion></c>"),
           std::string_view("<c><motion><udp port='1'/><?xml version='1.0'?></motion></c>"),
       }) {
    ASSERT_TRUE(gamelink::f1_settings_text::edit(text)) << text;
    auto edit = gamelink::edit_f1_settings(text);
    ASSERT_FALSE(edit) << text;
    EXPECT_EQ(edit.error().text(), "ParserError") << text;
  }
}

TEST(F1SettingsXmlLite, TheEditIsTheSplice) {
  constexpr std::string_view kText =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<c>\r\n\t<motion>\r\n\t\t<udp  port = '20777'"
      "  enabled=\"false\" note=\"&amp;\xC3\xA9\" />\r\n\t</motion>\r\n</c>\r\n";
  auto edit = gamelink::edit_f1_settings(kText);
  ASSERT_TRUE(edit) << edit.error().text();
  ASSERT_TRUE(edit->rewritten);
  EXPECT_EQ(*edit->rewritten,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<c>\r\n\t<motion>\r\n\t\t<udp  port = '20777'"
            "  enabled=\"true\" note=\"&amp;\xC3\xA9\" sendRate=\"60\" format=\"2024\" "
            "/>\r\n\t</motion>\r\n</c>\r\n");
  EXPECT_EQ(edit->settings.port, 20777);
}

}  // namespace
