// The splice edit of the F1 settings file against the pugixml edit of the Linux build: wherever the
// splice accepts a file, pugixml reads the same settings and both rewritten files hold the same
// document; where pugixml refuses a file, so does the splice.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "../../src/udp/f1_settings_text.hpp"
#include "gamelink/f1.hpp"

namespace {

// Normalizes a text so two files can be compared as documents. pugixml parses it, keeping the
// declaration, comments, processing instructions and whitespace-only text. It then saves the
// result raw and without the declaration. Differences in quoting or escaping disappear, while
// differences in content remain.
std::string document_of(const std::string& text) {
  pugi::xml_document document;
  const auto loaded = document.load_buffer(text.data(), text.size(),
                                           pugi::parse_default | pugi::parse_declaration |
                                               pugi::parse_comments | pugi::parse_pi | pugi::parse_ws_pcdata);
  if (!loaded) {
    // A refused parse yields a marked string carrying pugixml's description, so the failure
    // message shows the reason.
    return std::string("(unreadable: ") + loaded.description() + ")";
  }
  std::ostringstream out;
  document.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  return std::move(out).str();
}

// Builds a file with an XML declaration and a root c. The root holds `around` and then a motion
// element, whose one udp element carries `attributes`.
std::string udp(std::string_view attributes, std::string_view around = "") {
  return "<?xml version=\"1.0\"?>\n<c>" + std::string(around) + "<motion>\n <udp " + std::string(attributes) +
         "/>\n</motion></c>\n";
}

std::vector<std::string> texts() {
  // Nests 2000 d elements after the motion element, so a parse must go 2000 levels down and back
  // up before the file ends.
  std::string deep = "<c><motion><udp port='1'/></motion>";
  for (int i = 0; i < 2000; ++i) {
    deep += "<d>";
  }
  for (int i = 0; i < 2000; ++i) {
    deep += "</d>";
  }
  deep += "</c>";
  // 20000 setting lines with CRLF ends come before motion, so the udp element sits at the end of a
  // large file.
  std::string wide = "<c>";
  for (int i = 0; i < 20000; ++i) {
    wide += "<setting name=\"n" + std::to_string(i) + "\" value=\"" + std::to_string(i) + "\"/>\r\n";
  }
  wide += "<motion><udp enabled=\"false\" port=\"20777\"/></motion></c>";
  // Each text varies one thing from a valid file. The cases cover whitespace and quotes around
  // attributes, character and entity references, and sendRate at and one past 4294967295. Others
  // hide motion or udp inside a comment, CDATA or another namespace, and the rest are files that
  // break well-formedness in one way each.
  return {
      udp("enabled=\"false\" port=\"20777\" sendRate=\"20\" format=\"2023\""),
      udp("enabled='true' port='1' sendRate='60' format='2024'"),
      udp("enabled = \"true\"\n\tport=\"2\"\r\n sendRate=\"60\" format=\"2024\" "),
      udp("enabled=\"tr&#117;e\" port=\"&#x33;\" sendRate=\"&#54;0\" format=\"2024\""),
      udp("enabled=\"true&#10;\" port=\"4\""),
      udp("enabled=\"true\" port=\"5&#9;\""),
      udp("enabled=\"true\" port=\"6\" sendRate=\"4294967295\""),
      udp("enabled=\"true\" port=\"6\" sendRate=\"4294967296\""),
      udp("enabled=\"\" port=\"7\""),
      udp("port=\"&unknown;\""),
      udp("port=\"8\" note=\"a &amp; b &lt; c &gt; d &quot; &apos;\""),
      udp("port=\"9\" note=\"&#0;\""),
      udp("port=\"10\" note=\"&#xD800;\""),
      udp("port=\"11\" note=\"bare & ampersand\""),
      udp("port=\"12\"", "<!DOCTYPE c>"),
      udp("port=\"13\"", "<!-- <motion><udp port='99'/></motion> -->"),
      udp("port=\"14\"", "<![CDATA[ <motion> ]]>"),
      udp("port=\"15\"", "<ns:motion xmlns:ns='u'><udp port='99'/></ns:motion>"),
      "<!DOCTYPE c [<!ENTITY e \"1\">]><c><motion><udp port=\"&e;\"/></motion></c>",
      "<c><motion><udp port='16'></motion></c>",
      "<c><motion><udp port='17'/></motion></c>trailing text",
      "<c><motion><udp port='18'/></motion></c><!-- after -->\n<?pi?>\n",
      "<c><motion><udp port='19'/></motion></C>",
      "<c><motion/><motion><udp port='20'/></motion></c>",
      "<c><motion><x/><udp port='21' a='>'/></motion></c>",
      "<c><motion><udp port='22'a='1'/></motion></c>",
      "<c><motion><udp\tport='23'/></motion></c>",
      "<c><motion><udp port='24' / ></motion></c>",
      "\xEF\xBB\xBF<c><motion><udp port='25'/></motion></c>",
      "<c><motion><udp port='26'/></motion>",
      "<c><motion><udp port='31'/></motion></c><d/>",
      "<c><motion><udp port='32' port='33'/></motion></c>",
      "<c><motion><udp port='34' a='<'/></motion></c>",
      "<c><motion><udp port='27'/></motion></c></c>",
      "<c><motion><udp port='28'/>text & more</motion></c>",
      "<c><motion><udp port='29'/></motion><!-- a -- b --></c>",
      std::string("<c><motion><udp port='30'/></motion>\0</c>", 40),
      deep,
      wide,
  };
}

// edit_f1_settings is the reference here. The splice may refuse more than it but never less, and
// where both accept they must agree.
TEST(F1SettingsSpliceAgainstPugixml, EveryFileReadsTheSameOrTheSpliceRefuses) {
  for (const auto& text : texts()) {
    SCOPED_TRACE(text.substr(0, 200));
    auto spliced = gamelink::f1_settings_text::edit(text);
    auto reference = gamelink::edit_f1_settings(text);
    // The reference refused the file, so the splice must refuse it too.
    if (!reference) {
      ASSERT_FALSE(spliced) << "the splice accepts what pugixml refuses: " << reference.error().text();
      // The splice reads no entity but the predefined ones: it may refuse as unreadable what pugixml
      // reads as a bad value.
      if (spliced.error().kind != gamelink::F1ValidationErrorKind::ParseError) {
        EXPECT_EQ(spliced.error().text(), reference.error().text());
      }
      continue;
    }
    // The reference accepted the file. A refusal by the splice is allowed only as a parse error,
    // and the message names the port pugixml read.
    if (!spliced) {
      // Stricter than pugixml only on what is not well-formed XML.
      EXPECT_EQ(spliced.error().text(), "ParserError") << "pugixml reads port " << reference->settings.port;
      continue;
    }
    // Both accepted, so the values read must match field by field.
    EXPECT_EQ(spliced->settings.port, reference->settings.port);
    EXPECT_EQ(spliced->settings.enabled, reference->settings.enabled);
    EXPECT_EQ(spliced->settings.send_rate, reference->settings.send_rate);
    // Both must agree on whether the file needs a rewrite before their outputs can be compared.
    ASSERT_EQ(spliced->rewritten.has_value(), reference->rewritten.has_value());
    if (spliced->rewritten) {
      // The two rewrites may differ as text but must normalize to the same document.
      EXPECT_EQ(document_of(*spliced->rewritten), document_of(*reference->rewritten));
    }
  }
}

}  // namespace
