/*
 * Reads the subset of YAML that the session text uses into Node trees, without yaml-cpp. printable
 * blanks control bytes. parse_last_document checks UTF-8, splits the text into lines and groups
 * them into document markers and runs of content lines. It hands each run to a DocumentParser,
 * which walks the lines by indentation with one cursor and builds mappings, sequences and one-line
 * scalars, and it keeps only the last document. find then follows a path of mapping keys through
 * the tree it returned.
 */
#include "session_yaml.hpp"

#include <optional>
#include <utility>

#include "support/utf8.hpp"

namespace gamelink::session_yaml {

namespace {

// Only space and tab count as white space here; any other character, a CR included, is content.
bool is_white(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trim_right(std::string_view text) {
  while (!text.empty() && is_white(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::string_view trim_left(std::string_view text) {
  while (!text.empty() && is_white(text.front())) {
    text.remove_prefix(1);
  }
  return text;
}

// A line of a document that holds content: its indentation in spaces and the rest, without trailing
// white space. A "- " item's content is read as a line of its own, indented to where it begins.
struct Line {
  std::size_t indent = 0;
  std::string_view content;
  std::size_t number = 0;  // 1-based, for messages
};

// The content is never empty, since blank lines are dropped before parsing. "-" and "- x" are
// items, while "-1" is a plain scalar.
bool is_item(std::string_view content) {
  return content.front() == '-' && (content.size() == 1 || is_white(content[1]));
}

// "---" or "..." at the start of a line, alone or before white space.
bool is_marker(std::string_view line, std::string_view marker) {
  // "---x" is not a marker, but "--- # c" is; the caller checks that only a comment may follow.
  return line.starts_with(marker) && (line.size() == marker.size() || is_white(line[marker.size()]));
}

// Text spelled this way becomes a Null node with no scalar text, so a lookup that wants a Scalar
// finds nothing there.
bool is_null_text(std::string_view text) {
  return text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// How many lines the reader takes between two looks at its stop token.
constexpr std::size_t kLinesBetweenStopChecks = 4096;

// Parses one run of content lines by recursive descent. pos_ only moves forward, and every method
// that returns false leaves the reason in error_. It takes its lines by value because sequence
// rewrites the line under the cursor.
class DocumentParser {
 public:
  DocumentParser(std::vector<Line> lines, const std::stop_token& stop)
      : lines_(std::move(lines)), stop_(stop) {}

  // The first line's indentation sets the root block. A line left over afterwards sits where no
  // block took it: with "  a: 1" then "b: 2", the mapping at indent 2 stops at b, and pos_ is 1 of
  // 2.
  support::Result<Node, std::string> parse() {
    Node root;
    if (!lines_.empty()) {
      if (!block(lines_.front().indent, root)) {
        return support::fail(std::move(error_));
      }
      if (pos_ < lines_.size()) {
        return support::fail(message(lines_[pos_], "indentation does not match an enclosing block"));
      }
    }
    return root;
  }

 private:
  static std::string message(const Line& line, std::string_view what) {
    return "line " + std::to_string(line.number) + ": " + std::string(what);
  }

  // Always false, so callers can return it directly.
  bool fail(const Line& line, std::string_view what) {
    error_ = message(line, what);
    return false;
  }

  bool more_indented_than(std::size_t indent) const {
    return pos_ < lines_.size() && lines_[pos_].indent > indent;
  }

  // Called once per entry or item; true (with the error set) once a stop was requested.
  bool stopped() {
    // steps_ counts calls over the whole document, so the token is read only on every 4096th entry
    // or item.
    if (++steps_ % kLinesBetweenStopChecks == 0 && stop_.stop_requested()) {
      error_ = "stopped";
      return true;
    }
    return false;
  }

  // The block node whose first line is the current one, indented by `indent`.
  bool block(std::size_t indent, Node& out) {
    // The limit is checked before the increment, so at most kMaxSessionYamlDepth blocks can be
    // open at once.
    if (depth_ == kMaxSessionYamlDepth) {
      return fail(lines_[pos_], "nested too deeply");
    }
    ++depth_;
    const auto& line = lines_[pos_];
    bool ok = false;
    Node key;
    std::string_view rest;
    // The key and rest found here are thrown away, and mapping splits this first line again. A
    // line that is neither an item nor an entry is a one-line scalar, and it consumes its line.
    if (is_item(line.content)) {
      ok = sequence(indent, out);
    } else if (auto entry = split_entry(line, key, rest); !entry) {
      // split_entry has already set error_.
      ok = false;
    } else if (*entry) {
      ok = mapping(indent, out);
    } else {
      ok = scalar(line, line.content, out);
      ++pos_;
    }
    --depth_;
    return ok;
  }

  bool mapping(std::size_t indent, Node& out) {
    out.kind = Node::Kind::Mapping;
    // Entries must sit at exactly this indentation; a shallower line ends the mapping and hands
    // control back to the enclosing block.
    while (pos_ < lines_.size() && lines_[pos_].indent == indent) {
      if (stopped()) {
        return false;
      }
      const Line line = lines_[pos_];
      if (is_item(line.content)) {
        return fail(line, "a sequence item inside a mapping");
      }
      Entry entry;
      std::string_view rest;
      auto split = split_entry(line, entry.key, rest);
      if (!split) {
        return false;
      }
      if (!*split) {
        return fail(line, "expected a key and ':'");
      }
      ++pos_;
      // An empty value or a comment means the value is on the lines below. It may be a deeper
      // block, or a sequence at the key's own indentation, as in "Drivers:" followed by "- Id: 1".
      // With neither, the value keeps its default state.
      if (rest.empty() || rest.front() == '#') {
        if (more_indented_than(indent)) {
          if (!block(lines_[pos_].indent, entry.value)) {
            return false;
          }
        } else if (pos_ < lines_.size() && lines_[pos_].indent == indent && is_item(lines_[pos_].content)) {
          // A sequence may stand at its key's own indentation.
          if (depth_ == kMaxSessionYamlDepth) {
            return fail(lines_[pos_], "nested too deeply");
          }
          ++depth_;
          const bool ok = sequence(indent, entry.value);
          --depth_;
          if (!ok) {
            return false;
          }
        }
      } else if (!scalar(line, rest, entry.value)) {
        return false;
      }
      // A deeper line after a finished value would be a continuation, such as a plain scalar
      // running onto the next line, and that is not read here.
      if (more_indented_than(indent)) {
        return fail(lines_[pos_], "indentation does not match an enclosing block (or a multi-line scalar)");
      }
      out.entries.push_back(std::move(entry));
    }
    return true;
  }

  bool sequence(std::size_t indent, Node& out) {
    out.kind = Node::Kind::Sequence;
    while (pos_ < lines_.size() && lines_[pos_].indent == indent && is_item(lines_[pos_].content)) {
      if (stopped()) {
        return false;
      }
      const Line line = lines_[pos_];
      // Counts the '-' and the spaces after it. For "-   x" at indent 2, spaces is 4 and rest is
      // "x".
      std::size_t spaces = 1;
      while (spaces < line.content.size() && line.content[spaces] == ' ') {
        ++spaces;
      }
      const auto rest = line.content.substr(spaces);
      if (!rest.empty() && rest.front() == '\t') {
        return fail(line, "tab after '-'");
      }
      Node item;
      // A bare "-" (or "- # c") takes its item from the deeper lines that follow, or leaves it in
      // its default state if there are none.
      if (rest.empty() || rest.front() == '#') {
        ++pos_;
        if (more_indented_than(indent) && !block(lines_[pos_].indent, item)) {
          return false;
        }
      } else {
        // The item line is rewritten as if its content began on its own line, at indent + spaces.
        // For "- a: 1" followed by "  b: 2", the rewritten line "a: 1" at indent 2 and the next
        // line "b: 2" form one mapping. The cursor stays put, and block consumes the line.
        lines_[pos_] = Line{indent + spaces, rest, line.number};
        if (!block(indent + spaces, item)) {
          return false;
        }
      }
      if (more_indented_than(indent)) {
        return fail(lines_[pos_], "indentation does not match an enclosing block (or a multi-line scalar)");
      }
      out.items.push_back(std::move(item));
    }
    return true;
  }

  // Whether the line is "key: value" (or "key:"); sets `key` and `rest` (the value's text, empty or a
  // comment when the value is on the lines below). Nothing after an error.
  std::optional<bool> split_entry(const Line& line, Node& key, std::string_view& rest) {
    const auto content = line.content;
    std::size_t colon = 0;
    if (content.front() == '"' || content.front() == '\'') {
      std::string text;
      const auto end = quoted(line, content, text);
      if (!end) {
        return std::nullopt;
      }
      // A quoted key must be followed at once by ':' and then white space or the end of the line.
      // Otherwise block reads the line as a scalar, which then fails on the text after the quote,
      // as with "'a':b".
      if (*end >= content.size() || content[*end] != ':' ||
          (*end + 1 < content.size() && !is_white(content[*end + 1]))) {
        return false;
      }
      key.kind = Node::Kind::Scalar;
      key.scalar = std::move(text);
      colon = *end;
    } else {
      std::optional<std::size_t> found;
      for (std::size_t i = 0; i < content.size(); ++i) {
        if (is_white(content[i]) && i + 1 < content.size() && content[i + 1] == '#') {
          break;  // a comment begins before any ':'
        }
        if (content[i] == ':' && (i + 1 == content.size() || is_white(content[i + 1]))) {
          found = i;
          break;
        }
      }
      if (!found) {
        return false;
      }
      const auto text = trim_right(content.substr(0, *found));
      if (text.empty()) {
        fail(line, "empty key");
        return std::nullopt;
      }
      if (!plain(line, text, key)) {
        return std::nullopt;
      }
      colon = *found;
    }
    rest = trim_left(content.substr(colon + 1));
    return true;
  }

  // A scalar that fills `text` (a value after "key:", an item after "- ", or a line of its own).
  bool scalar(const Line& line, std::string_view text, Node& out) {
    // A plain value is cut at the first '#' that follows white space: "5 # laps" gives "5", while
    // "a#b" stays whole.
    if (text.front() != '"' && text.front() != '\'') {
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_white(text[i]) && i + 1 < text.size() && text[i + 1] == '#') {
          text = trim_right(text.substr(0, i));
          break;
        }
      }
      return plain(line, text, out);
    }
    std::string value;
    const auto end = quoted(line, text, value);
    if (!end) {
      return false;
    }
    const auto tail = text.substr(*end);
    // After the closing quote only white space and then a comment may follow.
    if (!tail.empty() && (!is_white(tail.front()) || trim_left(tail).front() != '#')) {
      return fail(line, "text after a quoted scalar");
    }
    out.kind = Node::Kind::Scalar;
    out.scalar = std::move(value);
    return true;
  }

  // A plain scalar of one line, without comment and trailing white space.
  bool plain(const Line& line, std::string_view text, Node& out) {
    constexpr std::string_view kIndicators = "[]{},#&*!|>'\"%@`";
    const char first = text.front();
    if (is_white(first)) {
      return fail(line, "tab in indentation");
    }
    // A first character like this would start a flow collection, anchor, alias, tag, block scalar
    // or directive, and none of these are parsed here.
    if (kIndicators.find(first) != std::string_view::npos) {
      return fail(line, std::string("a node beginning with '") + first + "' (not read here)");
    }
    if ((first == '-' || first == '?' || first == ':') && (text.size() == 1 || is_white(text[1]))) {
      return fail(line, std::string("'") + first + "' where a scalar belongs");
    }
    // A ": " inside the text would mean a nested mapping on one line, which is refused rather than
    // read as text.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == ':' && (i + 1 == text.size() || is_white(text[i + 1]))) {
        return fail(line, "': ' inside a plain scalar");
      }
    }
    if (is_null_text(text)) {
      out.kind = Node::Kind::Null;
      return true;
    }
    out.kind = Node::Kind::Scalar;
    out.scalar = std::string(text);
    return true;
  }

  // A quoted scalar that opens at text[0] and closes on the same line; the offset past its closing
  // quote, or nothing after an error.
  std::optional<std::size_t> quoted(const Line& line, std::string_view text, std::string& out) {
    const char quote = text.front();
    for (std::size_t i = 1; i < text.size(); ++i) {
      const char c = text[i];
      // Single quotes have no backslash escapes; a doubled quote stands for one quote, so 'it''s'
      // gives it's.
      if (quote == '\'') {
        if (c != '\'') {
          out += c;
        } else if (i + 1 < text.size() && text[i + 1] == '\'') {
          out += '\'';
          ++i;
        } else {
          // The offset returned lies just past the closing quote: for "ab": 1 (double-quoted ab)
          // it is 4, where the colon sits.
          return i + 1;
        }
        continue;
      }
      if (c == '"') {
        return i + 1;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash at the end of the line would continue the scalar onto the next line; this
      // breaks out of the loop to the not-ended error.
      if (++i == text.size()) {
        break;
      }
      if (!escape(line, text, i, out)) {
        return std::nullopt;
      }
    }
    fail(line, "a quoted scalar that does not end on its line");
    return std::nullopt;
  }

  // The escape whose letter is text[i]; leaves i on its last character.
  bool escape(const Line& line, std::string_view text, std::size_t& i, std::string& out) {
    const char letter = text[i];
    std::size_t digits = 0;
    switch (letter) {
      case '0':
        out += '\0';
        return true;
      case 'a':
        out += '\a';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 't':
      // A backslash followed by an actual tab character also gives a tab.
      case '\t':
        out += '\t';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'v':
        out += '\v';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 'e':
        out += '\x1B';
        return true;
      case ' ':
      case '"':
      case '/':
      case '\\':
        out += letter;
        return true;
      case 'L':
        support::append_utf8(out, 0x2028);
        return true;
      case 'P':
        support::append_utf8(out, 0x2029);
        return true;
      case 'x':
        digits = 2;
        break;
      case 'u':
        digits = 4;
        break;
      case 'U':
        digits = 8;
        break;
      default:
        return fail(line, std::string("unknown escape '\\") + letter + "'");
    }
    if (text.size() - i - 1 < digits) {
      return fail(line, "a short escape");
    }
    std::uint32_t code = 0;
    for (std::size_t k = 1; k <= digits; ++k) {
      const char c = text[i + k];
      std::uint32_t value = 0;
      if (c >= '0' && c <= '9') {
        value = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return fail(line, "a bad hexadecimal escape");
      }
      code = (code << 4U) | value;
    }
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return fail(line, "an escape that is not a Unicode character");
    }
    support::append_utf8(out, code);
    // i is left on the last digit, and the loop in quoted steps past it.
    i += digits;
    return true;
  }

  std::vector<Line> lines_;
  const std::stop_token& stop_;
  std::size_t steps_ = 0;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::string error_;
};

}  // namespace

// Replaces each control byte other than tab, LF and CR, and also DEL, with one space. The length
// and all offsets stay the same, and bytes of 0x80 and above are untouched, so UTF-8 sequences
// survive. For example, "a\x01b" becomes "a b".
std::string printable(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) {
      c = ' ';
    }
  }
  return out;
}

support::Result<Node, std::string> parse_last_document(std::string_view text, const std::stop_token& stop) {
  // The error names the offset up to which the bytes were valid UTF-8.
  if (const auto bad = support::find_utf8_error(text)) {
    return support::fail("byte " + std::to_string(bad->valid_up_to) + ": not UTF-8");
  }
  // A byte-order mark is dropped only at the very start of the text.
  if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  }
  // The stream as yaml-cpp reads it: markers and runs of content lines. A document is an optional
  // "---", then the run that follows (or nothing: a null node), then every "..." that follows it.
  enum class Piece : std::uint8_t { Start, End, Content };
  std::vector<std::pair<Piece, std::vector<Line>>> pieces;
  // Blank and comment lines are counted too, so line numbers in messages match the text.
  std::size_t number = 0;
  while (!text.empty()) {
    if (++number % kLinesBetweenStopChecks == 0 && stop.stop_requested()) {
      return support::fail(std::string("stopped"));
    }
    const auto end = text.find('\n');
    auto raw = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // CR LF ends a line; yaml-cpp reads any other CR as content.
    if (end != std::string_view::npos && raw.ends_with('\r')) {
      raw.remove_suffix(1);
    }
    const auto at = "line " + std::to_string(number) + ": ";
    if (raw.find('\r') != std::string_view::npos) {
      return support::fail(at + "a carriage return inside the line");
    }
    const auto first = raw.find_first_not_of(" \t");
    // Tab characters in the leading white space are refused: " \tx" fails, while "x\ty" is read as
    // content.
    if (raw.substr(0, first).find('\t') != std::string_view::npos) {
      return support::fail(at + "tab in indentation");
    }
    if (first == std::string_view::npos || raw[first] == '#') {
      continue;  // blank or a comment
    }
    const auto content = trim_right(raw.substr(first));
    // Markers count only at column 0; an indented "---" is read as content. Both markers are three
    // characters long, hence substr(3).
    if (first == 0 && (is_marker(content, "---") || is_marker(content, "..."))) {
      const auto after = trim_left(content.substr(3));
      if (!after.empty() && after.front() != '#') {
        return support::fail(at + "content after a document marker");
      }
      pieces.emplace_back(content.front() == '-' ? Piece::Start : Piece::End, std::vector<Line>{});
      continue;
    }
    // Consecutive content lines join one run, and any marker between them starts a new run.
    if (pieces.empty() || pieces.back().first != Piece::Content) {
      pieces.emplace_back(Piece::Content, std::vector<Line>{});
    }
    pieces.back().second.push_back(Line{first, content, number});
  }
  std::optional<Node> last;
  // Every pass consumes at least one piece, so the loop ends. Each document is parsed, so an error
  // in an earlier one fails the whole call even though only the last is kept. For "---", "a: 1",
  // "...", "---", the first document is {a: 1} and the second, which is returned, is a default
  // Node.
  for (std::size_t i = 0; i < pieces.size();) {
    if (stop.stop_requested()) {
      return support::fail(std::string("stopped"));
    }
    if (pieces[i].first == Piece::Start) {
      ++i;
    }
    Node node;
    if (i < pieces.size() && pieces[i].first == Piece::Content) {
      auto parsed = DocumentParser(std::move(pieces[i].second), stop).parse();
      if (!parsed) {
        return support::fail(std::move(parsed.error()));
      }
      node = std::move(*parsed);
      ++i;
    }
    while (i < pieces.size() && pieces[i].first == Piece::End) {
      ++i;
    }
    last = std::move(node);
  }
  // This happens only when there are no pieces at all, that is, when the text holds only blank and
  // comment lines.
  if (!last) {
    return support::fail(std::string("no document"));
  }
  return std::move(*last);
}

// An empty path returns the root itself. Within a mapping, the first entry with that key wins, and
// non-Scalar keys, Null ones included, never match. The pointer points into root and is valid only
// while root lives.
const Node* find(const Node& root, std::initializer_list<std::string_view> path) {
  const Node* node = &root;
  for (const auto key : path) {
    if (node->kind != Node::Kind::Mapping) {
      return nullptr;
    }
    const Node* next = nullptr;
    for (const auto& entry : node->entries) {
      if (entry.key.kind == Node::Kind::Scalar && entry.key.scalar == key) {
        next = &entry.value;
        break;
      }
    }
    if (next == nullptr) {
      return nullptr;
    }
    node = next;
  }
  return node;
}

}  // namespace gamelink::session_yaml
