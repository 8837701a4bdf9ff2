// Tokenizing JSON text with nlohmann-json's SAX parser.
#include <cstdint>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "support/json_reader.hpp"

namespace support::json {
namespace {

// A char iterator that publishes how far the parser has read, so each SAX event knows its
// position in the text (the SAX interface itself reports positions only for syntax errors).
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* at, const char** mark) : at_(at), mark_(mark) {}

  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    ++at_;
    *mark_ = at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) { return a.at_ == b.at_; }

 private:
  const char* at_ = nullptr;
  const char** mark_ = nullptr;
};

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// nlohmann's messages read "[json.exception.parse_error.101] parse error at line 1, column 2:
// syntax error while parsing value - ..."; keep the sentence, the position is reported our way.
std::string bare_message(const char* what) {
  std::string_view text(what);
  const std::size_t at = text.find("parse error");
  if (at != std::string_view::npos) {
    const std::size_t colon = text.find(": ", at);
    if (colon != std::string_view::npos) {
      return std::string(text.substr(colon + 2));
    }
  }
  return std::string(text);
}

// nlohmann's exception id for a number beyond the double range ("number overflow parsing ...").
constexpr int kNumberOverflow = 406;

class TokenSink {
 public:
  using json = nlohmann::json;

  TokenSink(Document& document, std::string_view text, const char* const& cursor)
      : doc_(document), text_(text), cursor_(cursor) {}

  bool null() {
    Token token;
    token.kind = Kind::Null;
    return scalar(token, offset());
  }
  bool boolean(bool value) {
    Token token;
    token.kind = Kind::Bool;
    token.boolean = value;
    return scalar(token, offset());
  }
  // nlohmann reports integers written with "-" here, the others as unsigned.
  bool number_integer(json::number_integer_t value) {
    Token token;
    token.kind = Kind::Integer;
    token.integer = value;
    return scalar(token, number_offset());
  }
  bool number_unsigned(json::number_unsigned_t value) {
    Token token;
    token.kind = Kind::Unsigned;
    token.unsigned_integer = value;
    return scalar(token, number_offset());
  }
  // Also integers beyond 64 bits: their digits are kept for 128-bit fields.
  bool number_float(json::number_float_t value, const json::string_t& raw) {
    Token token;
    token.kind = Kind::Float;
    token.floating = value;
    token.offset = number_offset();
    if (raw.find_first_of(".eE") == std::string::npos) {
      doc_.push_text(token, raw);
    } else {
      doc_.push_scalar(token);
    }
    return after_value(token.offset);
  }
  bool string(json::string_t& value) {
    Token token;
    token.kind = Kind::String;
    token.offset = offset();
    doc_.push_text(token, value);
    return after_value(token.offset);
  }
  bool binary(json::binary_t& /*value*/) { return true; }  // not produced by JSON text
  bool start_object(std::size_t /*elements*/) {
    if (!within_depth()) {
      return false;
    }
    doc_.open(Kind::Object, offset());
    ++depth_;
    return true;
  }
  bool key(json::string_t& value) {
    Token token;
    token.kind = Kind::Key;
    token.offset = offset();
    doc_.push_text(token, value);
    return true;
  }
  bool end_object() { return end_container(); }
  bool start_array(std::size_t /*elements*/) {
    if (!within_depth()) {
      return false;
    }
    doc_.open(Kind::Array, offset());
    ++depth_;
    return true;
  }
  bool end_array() { return end_container(); }

  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& exception) {
    if (complete_) {
      // The value was whole; the parser stopped at what follows it. Point at its first character.
      std::size_t at = value_end_;
      while (at < text_.size() && is_space(text_[at])) {
        ++at;
      }
      error_ = Error{"trailing characters", std::nullopt};
      error_offset_ = std::min(at + 1, text_.size());
    } else if (exception.id == kNumberOverflow) {
      error_ = Error{"number out of range", std::nullopt};
      error_offset_ = std::min(position, text_.size());
    } else {
      error_ = Error{bare_message(exception.what()), std::nullopt};
      error_offset_ = std::min(position, text_.size());
    }
    return false;
  }

  std::optional<Error>& error() { return error_; }
  [[nodiscard]] std::size_t error_offset() const { return error_offset_; }

 private:
  [[nodiscard]] std::size_t offset() const { return static_cast<std::size_t>(cursor_ - text_.data()); }
  // The lexer reads one character past a number before it knows the number has ended.
  [[nodiscard]] std::size_t number_offset() const {
    std::size_t at = offset();
    if (at > 0 && at <= text_.size() && !is_number_char(text_[at - 1])) {
      --at;
    }
    return at;
  }
  // Decoders walk containers recursively: refuse nesting they could not walk with a bounded stack.
  bool within_depth() {
    if (depth_ < static_cast<int>(kMaxNestingDepth)) {
      return true;
    }
    error_ = Error{"recursion limit exceeded", std::nullopt};
    error_offset_ = offset();
    return false;
  }
  bool scalar(Token token, std::size_t at) {
    token.offset = at;
    doc_.push_scalar(token);
    return after_value(at);
  }
  bool end_container() {
    const std::size_t at = offset();
    doc_.close(at);
    --depth_;
    return after_value(at);
  }
  bool after_value(std::size_t at) {
    if (depth_ == 0) {
      complete_ = true;
      value_end_ = at;
    }
    return true;
  }

  Document& doc_;
  std::string_view text_;
  const char* const& cursor_;
  int depth_ = 0;
  bool complete_ = false;
  std::size_t value_end_ = 0;
  std::optional<Error> error_;
  std::size_t error_offset_ = 0;
};

}  // namespace

void Document::load_text(std::string_view text) {
  clear(text, true);
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
    finish(Error{"input too large", std::nullopt}, 0);
    return;
  }
  const char* cursor = text.data();
  TokenSink sink(*this, text, cursor);
  TrackingIterator first(text.data(), &cursor);
  TrackingIterator last(text.data() + text.size(), &cursor);
  nlohmann::json::sax_parse(first, last, &sink);
  if (sink.error()) {
    Error error = std::move(*sink.error());
    error.position = position_of(sink.error_offset());
    finish(std::move(error), sink.error_offset());
  } else {
    finish(std::nullopt, text.size());
  }
}

bool nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) {
          return false;
        }
        break;
      case ']':
      case '}':
        if (depth > 0) {
          --depth;
        }
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace support::json
