// The F1 settings file's edit, on pugixml.
#include <sstream>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "../../datagram.hpp"
#include "gamelink/f1.hpp"

namespace gamelink {

using namespace udp_detail;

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

  F1SettingsEdit edit;
  const auto enabled = udp.attribute("enabled");
  const std::string_view enabled_text = enabled.value();
  if (enabled_text != "true" && enabled_text != "false") {
    return support::fail(F1ValidationError{Kind::InvalidFormat, "enabled"});
  }
  edit.settings.enabled = enabled_text == "true";
  const auto port = udp.attribute("port");
  if (!port) {
    return support::fail(F1ValidationError{Kind::MissingField, "port"});
  }
  const auto port_value = parse_plus_decimal(port.value(), 65535);
  if (!port_value) {
    return support::fail(F1ValidationError{Kind::InvalidFormat, "port"});
  }
  edit.settings.port = static_cast<std::uint16_t>(*port_value);
  const auto rate = parse_plus_decimal(udp.attribute("sendRate").value(), 0xFFFFFFFFULL);
  if (!rate) {
    return support::fail(F1ValidationError{Kind::InvalidFormat, "send_rate"});
  }
  edit.settings.send_rate = static_cast<std::uint32_t>(*rate);
  if (changed) {
    std::ostringstream out;
    document.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    edit.rewritten = std::move(out).str();
  }
  return edit;
}

}  // namespace gamelink
