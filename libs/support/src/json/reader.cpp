/*
 * Holds JSON as a flat array of tokens that a Reader walks with an index. A Document is filled in
 * order: clear, then push_scalar, push_text, open and close as values appear, then finish. Each
 * container's opening token stores the index of its closing token, so a whole value can be skipped
 * in one step. String text lives in one arena, and tokens keep offsets into it. Errors are located
 * by line and column, computed from a token's source offset only when an error is built.
 */
#include "support/json_reader.hpp"

#include <algorithm>
#include <limits>

#include "support/json_number.hpp"
#include "support/json_record.hpp"

namespace support::json {

std::string Error::text() const {
  if (!position) {
    return message;
  }
  return message + " at line " + std::to_string(position->line) + " column " +
         std::to_string(position->column);
}

// --- Document ------------------------------------------------------------------------------

void Document::clear(std::string_view source, bool has_source) {
  tokens_.clear();
  open_.clear();
  arena_.clear();
  syntax_error_.reset();
  source_ = source;
  has_source_ = has_source;
}

void Document::push_scalar(Token token) {
  tokens_.push_back(token);
}

void Document::push_text(Token token, std::string_view text) {
  // Offsets rather than pointers, since the arena may reallocate as it grows.
  token.text_begin = static_cast<std::uint32_t>(arena_.size());
  token.text_size = static_cast<std::uint32_t>(text.size());
  arena_.append(text);
  tokens_.push_back(token);
}

void Document::open(Kind kind, std::size_t offset) {
  Token token;
  token.kind = kind;
  token.offset = offset;
  // open_ is a stack of indices of containers not yet closed.
  open_.push_back(static_cast<std::uint32_t>(tokens_.size()));
  tokens_.push_back(token);
}

void Document::close(std::size_t offset) {
  // Requires an open container; the end kind follows the opener's kind.
  const std::uint32_t begin = open_.back();
  open_.pop_back();
  Token token;
  token.kind = tokens_[begin].kind == Kind::Object ? Kind::EndObject : Kind::EndArray;
  token.offset = offset;
  // For "[1]" the tokens are Array(0), Integer(1), EndArray(2), so tokens[0].end becomes 2.
  tokens_[begin].end = static_cast<std::uint32_t>(tokens_.size());
  tokens_.push_back(token);
}

void Document::finish(std::optional<Error> syntax_error, std::size_t offset) {
  const auto end = static_cast<std::uint32_t>(tokens_.size());
  // Unclosed containers point at the End token appended next; skip then reports truncated input
  // for "[1".
  for (std::uint32_t begin : open_) {
    tokens_[begin].end = end;
  }
  open_.clear();
  Token token;
  token.kind = Kind::End;
  token.offset = offset;
  tokens_.push_back(token);
  syntax_error_ = std::move(syntax_error);
}

std::optional<Position> Document::position_of(std::size_t offset) const {
  if (!has_source_) {
    return std::nullopt;
  }
  // Offsets past the source are clamped to its end.
  offset = std::min(offset, source_.size());
  const std::string_view consumed = source_.substr(0, offset);
  const auto lines = static_cast<std::size_t>(std::count(consumed.begin(), consumed.end(), '\n'));
  const std::size_t last_break = consumed.rfind('\n');
  const std::size_t column = last_break == std::string_view::npos ? offset : offset - last_break - 1;
  return Position{lines + 1, column};
}

// --- Reader --------------------------------------------------------------------------------

Error Reader::located(std::string message, std::size_t index) const {
  const Token& token = doc_->tokens()[index];
  // At the End token the syntax error that stopped parsing is reported instead of the caller's
  // message.
  if (token.kind == Kind::End && doc_->syntax_error()) {
    return *doc_->syntax_error();
  }
  return Error{std::move(message), doc_->position_of(token.offset)};
}

Status Reader::skip() {
  const Token& token = current();
  switch (token.kind) {
    case Kind::Object:
    case Kind::Array:
      // An unclosed container ends at End, so skipping it is an error.
      if (doc_->tokens()[token.end].kind == Kind::End) {
        index_ = token.end;
        return support::fail(located("unexpected end of input", index_));
      }
      // Jumps past the matching end token in one step.
      index_ = token.end + 1;
      return {};
    case Kind::End:
    case Kind::Key:
    case Kind::EndObject:
    case Kind::EndArray:
      return support::fail(located("expected value", index_));
    default:
      ++index_;
      return {};
  }
}

Result<std::optional<std::string_view>> Reader::next_key() {
  const Token& token = current();
  if (token.kind == Kind::Key) {
    ++index_;
    // Leaves the cursor on the key's value, which the caller must consume before the next call;
    // EndObject is consumed and yields an empty optional.
    return std::optional<std::string_view>(doc_->arena_text(token));
  }
  if (token.kind == Kind::EndObject) {
    ++index_;
    return std::optional<std::string_view>();
  }
  return support::fail(located("expected `,` or `}`", index_));
}

Result<bool> Reader::next_element() {
  const Token& token = current();
  if (token.kind == Kind::EndArray) {
    ++index_;
    return false;
  }
  if (token.kind == Kind::End || token.kind == Kind::Key || token.kind == Kind::EndObject) {
    return support::fail(located("expected `,` or `]`", index_));
  }
  // Does not move; the caller reads the element itself.
  return true;
}

std::size_t Reader::container_size() const noexcept {
  const auto& tokens = doc_->tokens();
  const Token& container = current();
  std::size_t count = 0;
  std::size_t i = index_ + 1;
  // Counts values, stepping over keys and nested containers whole: {"a":[1,2],"b":3} gives 2. This
  // requires the cursor to be on a container.
  while (i < container.end) {
    if (tokens[i].kind == Kind::Key) {
      ++i;
      continue;
    }
    ++count;
    const Token& value = tokens[i];
    i = (value.kind == Kind::Object || value.kind == Kind::Array) ? value.end + 1 : i + 1;
  }
  return count;
}

std::string Reader::found() const {
  const Token& token = current();
  std::string out;
  switch (token.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return token.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Integer:
      return "integer `" + std::to_string(token.integer) + "`";
    case Kind::Unsigned:
      return "integer `" + std::to_string(token.unsigned_integer) + "`";
    case Kind::Float:
      out = "floating point `";
      append_shortest(out, token.floating);
      out += '`';
      return out;
    case Kind::String:
      out = "string ";
      append_debug_quoted(out, doc_->arena_text(token));
      return out;
    case Kind::Object:
      return "map";
    case Kind::Array:
      return "sequence";
    default:
      return "end of input";
  }
}

Error Reader::invalid_type(std::string_view expected) const {
  return located("invalid type: " + found() + ", expected " + std::string(expected), index_);
}

Error Reader::invalid_value(std::string_view expected) const {
  return invalid_value(found(), expected);
}

Error Reader::invalid_value(std::string_view found, std::string_view expected) const {
  return located("invalid value: " + std::string(found) + ", expected " + std::string(expected), index_);
}

Error Reader::error(std::string message) const {
  return located(std::move(message), index_);
}

Error Reader::error_before(std::string message) const {
  // Locates at the previous token, such as the key just consumed by next_key.
  return located(std::move(message), index_ == 0 ? 0 : index_ - 1);
}

Status Reader::finish() const {
  // Unconsumed tokens are reported before any syntax error.
  if (current().kind != Kind::End) {
    return support::fail(located("trailing characters", index_));
  }
  if (doc_->syntax_error()) {
    return support::fail(*doc_->syntax_error());
  }
  return {};
}

}  // namespace support::json
