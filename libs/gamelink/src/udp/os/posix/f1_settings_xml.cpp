// The F1 settings file's edit, on pugixml.
#include <sstream>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "../../f1_settings_text.hpp"
#include "gamelink/f1.hpp"

namespace gamelink {

namespace {

// Keeps declaration, comments and every whitespace node (line endings included) so that the rewritten
// file differs from the game's only in what was changed.
constexpr unsigned kRoundTripParse =
    (pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype | pugi::parse_comments |
     pugi::parse_pi | pugi::parse_ws_pcdata | pugi::parse_fragment) &
    ~pugi::parse_eol;

}  // namespace

support::Result<F1SettingsEdit, F1ValidationError> edit_f1_settings(std::string_view text) {
  using Kind = F1ValidationErrorKind;
  // The strict parse decides what is XML; the round-trip parse keeps the file's layout.
  pugi::xml_document strict;
  if (!strict.load_buffer(text.data(), text.size())) {
    return support::fail(F1ValidationError{Kind::ParseError});
  }
  pugi::xml_document document;
  if (!document.load_buffer(text.data(), text.size(), kRoundTripParse)) {
    return support::fail(F1ValidationError{Kind::ParseError});
  }
  const auto motion = document.document_element().child("motion");
  if (!motion) {
    return support::fail(F1ValidationError{Kind::MissingField, "motion"});
  }
  auto udp = motion.child("udp");
  if (!udp) {
    return support::fail(F1ValidationError{Kind::MissingField, "udp"});
  }
  bool changed = false;
  const auto ensure = [&](const char* name, const char* wanted) {
    auto attribute = udp.attribute(name);
    if (!attribute) {
      udp.append_attribute(name).set_value(wanted);
      changed = true;
    } else if (std::string_view(attribute.value()) != wanted) {
      attribute.set_value(wanted);
      changed = true;
    }
  };
  ensure("enabled", "true");
  ensure("sendRate", "60");
  ensure("format", "2024");

  const auto value_of = [&](const char* name) -> std::optional<std::string_view> {
    const auto attribute = udp.attribute(name);
    return attribute ? std::optional<std::string_view>(attribute.value()) : std::nullopt;
  };
  auto settings =
      f1_settings_text::settings_from(value_of("enabled"), value_of("port"), value_of("sendRate"));
  if (!settings) {
    return support::fail(settings.error());
  }
  F1SettingsEdit edit;
  edit.settings = *settings;
  if (changed) {
    std::ostringstream out;
    document.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    edit.rewritten = std::move(out).str();
  }
  return edit;
}

}  // namespace gamelink
