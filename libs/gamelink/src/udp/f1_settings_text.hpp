#pragma once
// The F1 settings-file edit as a splice into the file's own bytes: the root element's first "motion"
// child's first "udp" child gets enabled="true" sendRate="60" format="2024"; every other byte of the
// file (declaration, comments, line ends, quoting, the other attributes) stays as the game wrote it.
// Used by the Windows build (pugixml has no MinGW build) and checked against pugixml on Linux.
//
// The scan reads what the game writes: a prolog of declaration, comments, processing instructions and
// a DOCTYPE without internal subset, then one element tree with text, comments, CDATA and processing
// instructions. Anything else, unbalanced tags, a repeated attribute, a '<' or a bare '&' in an
// attribute value, or an entity other than the five predefined ones and character references in the
// "udp" element's attributes, is a ParseError: the file is then left alone.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gamelink/f1.hpp"
#include "support/result.hpp"

namespace gamelink::f1_settings_text {

// An attribute of the "udp" element as it stands in the file.
struct UdpAttribute {
  std::string name;
  std::string value;  // entities decoded, white space normalised as an XML reader reports it
};

// What the scan found of the "udp" element; for the Windows build's cross-check with its XML reader.
[[nodiscard]] support::Result<std::vector<UdpAttribute>, F1ValidationError> udp_attributes(
    std::string_view text);

// The edit; `rewritten` is the file with only the "udp" start tag changed, when anything changed.
[[nodiscard]] support::Result<F1SettingsEdit, F1ValidationError> edit(std::string_view text);

// Reads the settings back from the "udp" element's attribute values (nothing: absent), in the order
// and with the errors the edit reports them.
[[nodiscard]] support::Result<F1UdpSettings, F1ValidationError> settings_from(
    std::optional<std::string_view> enabled, std::optional<std::string_view> port,
    std::optional<std::string_view> send_rate);

}  // namespace gamelink::f1_settings_text
