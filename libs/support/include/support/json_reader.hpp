#pragma once
// Strict JSON reading, split in two steps so one decoder serves every source:
//   1. A Document holds a flat token stream, filled either from JSON text (nlohmann-json's SAX
//      parser, with byte positions) or from an already parsed nlohmann::json value (see
//      json_value.hpp).
//   2. A Reader walks the tokens; record, enum and value codecs (json_record.hpp) pull from it.
// A syntax error in the text does not stop step 1 at once: the tokens read before it stay, and the
// Reader reports the syntax error only when decoding reaches that point. A decoding error met
// earlier in the text therefore wins, as with a streaming reader.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace support::json {

// 1-based line and column of the last character consumed when the error was found.
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// A reading error. `message` is the bare sentence ("missing field `lap`", "invalid type: null,
// expected f32", "trailing characters"); `position` is known only when reading text.
struct Error {
  std::string message;
  std::optional<Position> position;

  // The message followed by " at line L column C" when the position is known.
  [[nodiscard]] std::string text() const;
};

template <class T>
using Result = support::Result<T, Error>;

// The deepest nesting of arrays and objects accepted from outside: deeper text is refused with
// "recursion limit exceeded" (decoders and nlohmann values recurse once per level).
inline constexpr std::size_t kMaxNestingDepth = 256;

// Whether the nesting of arrays and objects in `text` stays within `limit` (brackets inside strings
// do not count). One pass, no allocation; run before handing outside text to nlohmann::json::parse,
// whose values are copied, dumped and compared recursively.
[[nodiscard]] bool nesting_within(std::string_view text, std::size_t limit = kMaxNestingDepth);
using Status = support::Result<void, Error>;

enum class Kind : std::uint8_t {
  Null,
  Bool,
  Integer,   // an integer written with a leading "-" (value in integer())
  Unsigned,  // an integer without sign (value in unsigned_integer())
  Float,     // a number with fraction or exponent, or an integer beyond 64 bits
  String,
  Object,
  Array,
  // Structure tokens; never the kind of a value.
  Key,
  EndObject,
  EndArray,
  End,  // end of the input (or the place where the text stopped being JSON)
};

// One token of a Document. Strings, keys and the digits of over-long integers live in the
// document's text arena.
struct Token {
  Kind kind = Kind::End;
  bool boolean = false;
  std::uint32_t text_begin = 0;
  std::uint32_t text_size = 0;
  std::uint32_t end = 0;   // Object/Array: index of the matching EndObject/EndArray (or End)
  std::size_t offset = 0;  // bytes of the source text consumed when the token was complete
  union {
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer;
    double floating;
  };
};

// A tokenized JSON value. Reusable: load_text() keeps the buffers' capacity, so a reader of many
// lines (a recording) allocates only while its buffers still grow. Not thread-safe.
class Document {
 public:
  Document() = default;

  // Tokenizes `text` (one JSON value, whitespace around it allowed). Never fails by itself: a
  // syntax error, or text after the value ("trailing characters"), is kept and reported by the
  // Reader where decoding meets it. Texts of 4 GiB or more are refused as a whole.
  void load_text(std::string_view text);

  // Used by the token producers (text and nlohmann::json value): start over with empty buffers;
  // `source` is the text that positions refer to, when `has_source`.
  void clear(std::string_view source, bool has_source);
  void push_scalar(Token token);
  // A String, a Key, or a Float with the digits of an over-long integer.
  void push_text(Token token, std::string_view text);
  void open(Kind kind, std::size_t offset);  // Object or Array
  void close(std::size_t offset);            // the innermost open container
  // Seals the stream with the End token; `syntax_error` when the text stopped being JSON.
  void finish(std::optional<Error> syntax_error, std::size_t offset);

  [[nodiscard]] const std::vector<Token>& tokens() const noexcept { return tokens_; }
  [[nodiscard]] std::string_view arena_text(const Token& token) const noexcept {
    return std::string_view(arena_).substr(token.text_begin, token.text_size);
  }
  // The error stored by finish(), if any.
  [[nodiscard]] const std::optional<Error>& syntax_error() const noexcept { return syntax_error_; }
  // Position of a byte offset of the source text (nothing for documents built from values).
  [[nodiscard]] std::optional<Position> position_of(std::size_t offset) const;

 private:
  std::vector<Token> tokens_;
  std::vector<std::uint32_t> open_;  // indexes of the containers not yet closed
  std::string arena_;
  std::optional<Error> syntax_error_;
  std::string_view source_;  // empty for documents built from values
  bool has_source_ = false;
};

// Cursor over a Document's tokens. Codecs read one value at a time: look at kind(), then either
// consume a scalar with next(), skip the whole value with skip(), or enter() a container and walk
// it with next_key() / next_element(). The Document must outlive the Reader.
class Reader {
 public:
  explicit Reader(const Document& document) noexcept : doc_(&document) {}

  // Kind of the value at the cursor. Kind::End when the input ended or stopped being JSON there.
  [[nodiscard]] Kind kind() const noexcept { return current().kind; }

  // Scalar payloads of the value at the cursor (only for the matching kind).
  [[nodiscard]] bool boolean() const noexcept { return current().boolean; }
  [[nodiscard]] std::int64_t integer() const noexcept { return current().integer; }
  [[nodiscard]] std::uint64_t unsigned_integer() const noexcept { return current().unsigned_integer; }
  [[nodiscard]] double floating() const noexcept { return current().floating; }
  // String: its text. Float: the digits (with any "-") of an integer beyond 64 bits read from
  // text, else empty.
  [[nodiscard]] std::string_view text() const noexcept { return doc_->arena_text(current()); }

  // Consumes the scalar at the cursor.
  void next() noexcept { ++index_; }
  // Consumes the value at the cursor, containers whole. Fails only where the text is malformed.
  Status skip();
  // Consumes the opening token of the Object or Array at the cursor.
  void enter() noexcept { ++index_; }
  // Inside an object: the next member's key (the cursor moves to its value), or nothing after
  // the closing brace was consumed.
  Result<std::optional<std::string_view>> next_key();
  // Inside an array: true when an element follows (the cursor is on it), false after the closing
  // bracket was consumed.
  Result<bool> next_element();
  // Number of members or elements of the Object or Array at the cursor.
  [[nodiscard]] std::size_t container_size() const noexcept;

  // Serde-style description of the value at the cursor: "null", "boolean `true`", "integer `-1`",
  // "floating point `1.5`", "string \"x\"", "map", "sequence".
  [[nodiscard]] std::string found() const;

  // Errors located at the cursor. Where the text was malformed at the cursor, each of them is the
  // syntax error instead.
  [[nodiscard]] Error invalid_type(std::string_view expected) const;
  [[nodiscard]] Error invalid_value(std::string_view expected) const;
  [[nodiscard]] Error invalid_value(std::string_view found, std::string_view expected) const;
  [[nodiscard]] Error error(std::string message) const;
  // The same, located at the token consumed last (a closing bracket, a key).
  [[nodiscard]] Error error_before(std::string message) const;

  // After the top-level value: only the end of the input may follow ("trailing characters").
  Status finish() const;

 private:
  [[nodiscard]] const Token& current() const noexcept { return doc_->tokens()[index_]; }
  [[nodiscard]] Error located(std::string message, std::size_t index) const;

  const Document* doc_;
  std::size_t index_ = 0;
};

}  // namespace support::json
