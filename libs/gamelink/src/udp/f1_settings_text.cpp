/*
 * Finds the udp element inside the first motion element of the F1 settings XML with a small
 * validating scanner, decodes its attributes, and rewrites the text when enabled, sendRate or
 * format differ from the wanted values. The Scanner walks tags by hand, checking names, nesting
 * and attribute syntax, and keeps the raw value positions of the chosen udp start tag. find_udp
 * decodes those values, and edit splices new values into the original text at the recorded
 * positions, so every other byte of the file, spacing and comments included, is kept. edit then
 * validates the final values through settings_from.
 */
#include "f1_settings_text.hpp"

#include <algorithm>
#include <cstdint>

#include "gamelink/udp_settings.hpp"
#include "support/utf8.hpp"

namespace gamelink::f1_settings_text {

namespace {

using Kind = F1ValidationErrorKind;

const F1ValidationError kParseError{Kind::ParseError, {}};

// Positions index into the whole document text, so a value can be decoded or replaced without
// copying the tag.
struct RawAttribute {
  std::string_view name;
  std::size_t value_begin = 0;  // inside the quotes
  std::size_t value_end = 0;
};

// attributes_end is where edit appends new attributes: before any space and the closing '>' or
// '/>'.
struct Tag {
  std::string_view name;
  std::vector<RawAttribute> attributes;
  std::size_t attributes_end = 0;  // after the last attribute's closing quote, or the name
  bool empty = false;              // "/>"
};

// Only the four XML white-space characters count; other control characters or Unicode spaces do
// not.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Bytes of 0x80 and above are accepted, so UTF-8 encoded non-ASCII names pass without being
// decoded.
bool is_name_start(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || byte >= 0x80;
}

bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// An attribute value as a reader reports it: predefined entities and character references replaced,
// tab, line feed, carriage return (and a CR LF pair) each read as one space.
std::optional<std::string> decode(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') {
      out += ' ';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') {
        ++i;
      }
      continue;
    }
    if (c == '\t' || c == '\n') {
      out += ' ';
      continue;
    }
    if (c != '&') {
      out += c;
      continue;
    }
    // An entity runs to the next ';'; a '&' without one fails the whole value. Example: "a&amp;b"
    // decodes to "a&b".
    const auto end = raw.find(';', i);
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    const auto entity = raw.substr(i + 1, end - i - 1);
    i = end;
    if (entity == "amp") {
      out += '&';
    } else if (entity == "lt") {
      out += '<';
    } else if (entity == "gt") {
      out += '>';
    } else if (entity == "quot") {
      out += '"';
    } else if (entity == "apos") {
      out += '\'';
    } else if (entity.size() >= 2 && entity.front() == '#') {
      const bool hex = entity[1] == 'x';
      const auto digits = entity.substr(hex ? 2 : 1);
      // At most 8 digits keep code within 32 bits before the range check: 8 hex digits reach at
      // most 0xFFFFFFFF, 8 decimal digits stay below 10^8.
      if (digits.empty() || digits.size() > 8) {
        return std::nullopt;
      }
      std::uint32_t code = 0;
      for (const char d : digits) {
        std::uint32_t value = 0;
        if (d >= '0' && d <= '9') {
          value = static_cast<std::uint32_t>(d - '0');
        } else if (hex && d >= 'a' && d <= 'f') {
          value = static_cast<std::uint32_t>(d - 'a' + 10);
        } else if (hex && d >= 'A' && d <= 'F') {
          value = static_cast<std::uint32_t>(d - 'A' + 10);
        } else {
          return std::nullopt;
        }
        code = code * (hex ? 16U : 10U) + value;
      }
      // Zero, values past the Unicode range and surrogate halves are rejected before UTF-8
      // encoding.
      if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::nullopt;
      }
      support::append_utf8(out, code);
    } else {
      // Any other named entity fails the value.
      return std::nullopt;
    }
  }
  return out;
}

// Walks the document and finds the root's first "motion" child's first "udp" child.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // False on anything that is not a document of the shape described in the header.
  bool scan() {
    // A UTF-8 byte order mark is skipped before the prolog.
    if (text_.starts_with("\xEF\xBB\xBF")) {
      pos_ = 3;
    }
    if (!misc(true)) {
      return false;
    }
    if (!at("<")) {
      return false;
    }
    // Names of the elements still open, innermost last; each closing tag must match the last one.
    std::vector<std::string_view> open;
    Tag tag;
    if (!start_tag(tag)) {
      return false;
    }
    if (!tag.empty) {
      open.push_back(tag.name);
    }
    std::size_t motion_depth = 0;  // depth of the chosen "motion" element, 0 before it is found
    while (!open.empty()) {
      // Character data between tags is skipped unchecked up to the next '<'; running out before
      // the root closes fails.
      const auto next = text_.find('<', pos_);
      if (next == std::string_view::npos) {
        return false;
      }
      pos_ = next;
      // Comments, CDATA sections and processing instructions inside the root are skipped whole, so
      // a '<' inside them is not taken for a tag.
      if (at("<!--")) {
        if (!skip_past("-->")) {
          return false;
        }
      } else if (at("<![CDATA[")) {
        if (!skip_past("]]>")) {
          return false;
        }
      } else if (at("<?")) {
        if (!skip_past("?>")) {
          return false;
        }
      } else if (at("</")) {
        pos_ += 2;
        std::string_view name;
        if (!read_name(name)) {
          return false;
        }
        skip_space();
        // A closing tag must name the innermost open element, so mismatched nesting fails.
        if (!at(">") || name != open.back()) {
          return false;
        }
        ++pos_;
        // Closing the chosen motion element (open.size() is 2) ends the search there, so a udp in
        // a later motion element is ignored.
        if (open.size() == motion_depth) {
          motion_done_ = true;
        }
        open.pop_back();
      } else {
        Tag child;
        if (!start_tag(child)) {
          return false;
        }
        const std::size_t depth = open.size() + 1;  // the root is depth 1
        // Only the root's first motion child is chosen; an empty <motion/> is done at once, so no
        // udp can come from it.
        if (depth == 2 && motion_depth == 0 && child.name == "motion") {
          motion_depth = 2;
          motion_done_ = child.empty;
        } else if (depth == 3 && motion_depth == 2 && !motion_done_ && !udp_ && child.name == "udp") {
          udp_ = std::move(child);
        }
        if (!child.empty) {
          open.push_back(child.name);
        }
      }
    }
    // Recorded even when the motion element holds no udp; find_udp then reports udp as the missing
    // field.
    motion_found_ = motion_depth != 0;
    // After the root only white space, comments and processing instructions may follow, up to the
    // very end of the text.
    return misc(false) && pos_ == text_.size();
  }

  bool motion_found() const { return motion_found_; }
  const std::optional<Tag>& udp() const { return udp_; }

 private:
  bool at(std::string_view s) const { return text_.substr(pos_).starts_with(s); }

  // Moves past the first occurrence of end; without one the text is cut short and the scan fails.
  bool skip_past(std::string_view end) {
    const auto found = text_.find(end, pos_);
    if (found == std::string_view::npos) {
      return false;
    }
    pos_ = found + end.size();
    return true;
  }

  bool skip_space() {
    const auto start = pos_;
    while (pos_ < text_.size() && is_space(text_[pos_])) {
      ++pos_;
    }
    return pos_ != start;
  }

  // Fails without moving pos_ when no name starts here.
  bool read_name(std::string_view& name) {
    const auto start = pos_;
    if (pos_ >= text_.size() || !is_name_start(text_[pos_])) {
      return false;
    }
    while (pos_ < text_.size() && is_name_char(text_[pos_])) {
      ++pos_;
    }
    name = text_.substr(start, pos_ - start);
    return true;
  }

  // White space, comments and processing instructions around the root; before it also the XML
  // declaration and a DOCTYPE without internal subset.
  bool misc(bool prolog) {
    while (true) {
      skip_space();
      if (at("<?")) {
        if (!skip_past("?>")) {
          return false;
        }
      } else if (at("<!--")) {
        if (!skip_past("-->")) {
          return false;
        }
      } else if (prolog && at("<!DOCTYPE")) {
        // A DOCTYPE with '[' before its first '>' is refused; any other is skipped up to that '>'.
        const auto end = text_.find('>', pos_);
        if (end == std::string_view::npos ||
            text_.substr(pos_, end - pos_).find('[') != std::string_view::npos) {
          return false;
        }
        pos_ = end + 1;
      } else {
        return true;
      }
    }
  }

  // A start tag at pos_ ('<'); leaves pos_ after its '>'.
  bool start_tag(Tag& tag) {
    ++pos_;
    if (!read_name(tag.name)) {
      return false;
    }
    tag.attributes_end = pos_;
    while (true) {
      // An attribute must follow white space: "<a b='1'c='2'>" fails at c.
      const bool spaced = skip_space();
      if (at("/>")) {
        pos_ += 2;
        tag.empty = true;
        return true;
      }
      if (at(">")) {
        ++pos_;
        return true;
      }
      RawAttribute attribute;
      if (!spaced || !read_name(attribute.name)) {
        return false;
      }
      skip_space();
      if (!at("=")) {
        return false;
      }
      ++pos_;
      skip_space();
      // Either quote may delimit the value; the value runs to the same quote character and may not
      // contain '<'.
      if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) {
        return false;
      }
      const char quote = text_[pos_++];
      const auto end = text_.find(quote, pos_);
      if (end == std::string_view::npos ||
          text_.substr(pos_, end - pos_).find('<') != std::string_view::npos) {
        return false;
      }
      attribute.value_begin = pos_;
      attribute.value_end = end;
      pos_ = end + 1;
      // Advanced past each attribute, so appended attributes land right after the last value and
      // before any trailing space.
      tag.attributes_end = pos_;
      // A repeated attribute name makes the tag, and so the document, invalid.
      const bool repeated = std::any_of(tag.attributes.begin(), tag.attributes.end(),
                                        [&](const RawAttribute& a) { return a.name == attribute.name; });
      if (repeated) {
        return false;
      }
      tag.attributes.push_back(attribute);
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool motion_found_ = false;
  // True once the chosen motion element has closed or was empty; after that no udp is taken.
  bool motion_done_ = false;
  std::optional<Tag> udp_;
};

// The raw udp tag and its attributes decoded in the same order, so index i names one attribute in
// both lists.
struct Found {
  Tag tag;
  std::vector<UdpAttribute> attributes;
};

// A failed scan or an undecodable attribute value gives ParseError; a missing motion or udp gives
// MissingField with that element's name.
support::Result<Found, F1ValidationError> find_udp(std::string_view text) {
  Scanner scanner(text);
  if (!scanner.scan()) {
    return support::fail(kParseError);
  }
  if (!scanner.motion_found()) {
    return support::fail(F1ValidationError{Kind::MissingField, "motion"});
  }
  if (!scanner.udp()) {
    return support::fail(F1ValidationError{Kind::MissingField, "udp"});
  }
  Found found{*scanner.udp(), {}};
  for (const auto& raw : found.tag.attributes) {
    // The value bytes lie between the quotes; decoding gives the value an XML reader would report.
    auto value = decode(text.substr(raw.value_begin, raw.value_end - raw.value_begin));
    if (!value) {
      return support::fail(kParseError);
    }
    found.attributes.push_back(UdpAttribute{std::string(raw.name), std::move(*value)});
  }
  return found;
}

}  // namespace

// Decoded udp attributes in document order, not validated as settings.
support::Result<std::vector<UdpAttribute>, F1ValidationError> udp_attributes(std::string_view text) {
  auto found = find_udp(text);
  if (!found) {
    return support::fail(found.error());
  }
  return std::move(found->attributes);
}

// Returns the settings as they stand after the wanted values are applied, and new text only when
// something changed. Example: <udp enabled="false" port="1234"/> becomes <udp enabled="true"
// port="1234" sendRate="60" format="2024"/>.
support::Result<F1SettingsEdit, F1ValidationError> edit(std::string_view text) {
  auto found = find_udp(text);
  if (!found) {
    return support::fail(found.error());
  }
  // Splices in the file's order: value replacements where the attributes stand, new attributes after
  // the last one (where an XML writer appends them).
  struct Splice {
    std::size_t begin;
    std::size_t end;
    std::string text;
  };
  std::vector<Splice> splices;
  std::string appended;
  auto& attributes = found->attributes;
  // Replaces a differing value in place or queues a new attribute; the decoded list is updated as
  // well, so value_of sees the final values.
  const auto ensure = [&](std::string_view name, std::string_view wanted) {
    for (std::size_t i = 0; i < attributes.size(); ++i) {
      if (attributes[i].name == name) {
        if (attributes[i].value != wanted) {
          const auto& raw = found->tag.attributes[i];
          // Index i matches found->tag.attributes[i] because find_udp decoded them in order;
          // appended attributes are never matched later, since each name is ensured once.
          splices.push_back(Splice{raw.value_begin, raw.value_end, std::string(wanted)});
          attributes[i].value = wanted;
        }
        return;
      }
    }
    appended += " " + std::string(name) + "=\"" + std::string(wanted) + "\"";
    attributes.push_back(UdpAttribute{std::string(name), std::string(wanted)});
  };
  ensure("enabled", "true");
  ensure("sendRate", "60");
  ensure("format", "2024");
  // All new attributes share one zero-length splice at attributes_end, which lies after every
  // existing value.
  if (!appended.empty()) {
    splices.push_back(Splice{found->tag.attributes_end, found->tag.attributes_end, std::move(appended)});
  }

  const auto value_of = [&](std::string_view name) -> std::optional<std::string_view> {
    for (const auto& attribute : attributes) {
      if (attribute.name == name) {
        return attribute.value;
      }
    }
    return std::nullopt;
  };
  // Validation runs on the edited values, so the port must be present and valid; a failure here
  // returns no rewritten text.
  auto settings = settings_from(value_of("enabled"), value_of("port"), value_of("sendRate"));
  if (!settings) {
    return support::fail(settings.error());
  }
  F1SettingsEdit edit;
  edit.settings = *settings;
  if (!splices.empty()) {
    // Applied in text order; replacements never overlap, since each covers one attribute value,
    // and the append point comes after all of them.
    std::sort(splices.begin(), splices.end(),
              [](const Splice& a, const Splice& b) { return a.begin < b.begin; });
    std::string out;
    out.reserve(text.size() + 64);
    std::size_t copied = 0;
    for (const auto& splice : splices) {
      // Copies the text up to each splice, then its new text, then resumes after the replaced
      // range.
      out.append(text.substr(copied, splice.begin - copied));
      out += splice.text;
      copied = splice.end;
    }
    out.append(text.substr(copied));
    edit.rewritten = std::move(out);
  }
  return edit;
}

// Checks enabled, then port, then the send rate, and stops at the first problem. enabled must be
// exactly "true" or "false". Port and rate go through parse_plus_decimal with caps of 65535 and
// 2^32 - 1, so the narrowing casts below keep every accepted value.
support::Result<F1UdpSettings, F1ValidationError> settings_from(std::optional<std::string_view> enabled,
                                                                std::optional<std::string_view> port,
                                                                std::optional<std::string_view> send_rate) {
  F1UdpSettings settings;
  if (!enabled) {
    return support::fail(F1ValidationError{Kind::MissingField, "enabled"});
  }
  if (*enabled != "true" && *enabled != "false") {
    return support::fail(F1ValidationError{Kind::InvalidFormat, "enabled"});
  }
  settings.enabled = *enabled == "true";
  if (!port) {
    return support::fail(F1ValidationError{Kind::MissingField, "port"});
  }
  const auto port_value = parse_plus_decimal(*port, 65535);
  if (!port_value) {
    return support::fail(F1ValidationError{Kind::InvalidFormat, "port"});
  }
  settings.port = static_cast<std::uint16_t>(*port_value);
  if (!send_rate) {
    return support::fail(F1ValidationError{Kind::MissingField, "send_rate"});
  }
  const auto rate = parse_plus_decimal(*send_rate, 0xFFFFFFFFULL);
  if (!rate) {
    return support::fail(F1ValidationError{Kind::InvalidFormat, "send_rate"});
  }
  settings.send_rate = static_cast<std::uint32_t>(*rate);
  return settings;
}

}  // namespace gamelink::f1_settings_text
