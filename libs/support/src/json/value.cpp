// Bridges between nlohmann::json values and the token stream of the codec. Every walk uses an
// explicit stack: values parsed from outside input may nest arbitrarily deep.
#include <nlohmann/json.hpp>
#include <vector>

#include "support/json_value.hpp"

namespace support::json {

// Walks `root` depth-first with an explicit stack and emits the same open, push and close sequence
// that load_text produces, with every offset 0 because there is no source text. For example,
// [1,{"a":true}] gives Array, Unsigned 1, Object, Key "a", Bool true, close, close.
void load_value(Document& document, const nlohmann::json& root) {
  using json = nlohmann::json;
  document.clear({}, false);
  // The container being walked and the iterator to its next child. `root` is const and is not
  // changed during the walk, so the iterator stays valid.
  struct Frame {
    const json* container;
    json::const_iterator next;
  };
  std::vector<Frame> stack;
  const json* value = &root;
  // Each pass first emits the pending `value`, if there is one. It then either takes the next
  // child from the top frame or closes that frame.
  while (true) {
    if (value != nullptr) {
      Token token;
      switch (value->type()) {
        case json::value_t::object:
        case json::value_t::array:
          // Children are reached through later passes of the loop rather than by recursion, so
          // nesting depth is limited only by memory.
          document.open(value->is_object() ? Kind::Object : Kind::Array, 0);
          stack.push_back({value, value->cbegin()});
          break;
        case json::value_t::boolean:
          token.kind = Kind::Bool;
          token.boolean = value->get<bool>();
          document.push_scalar(token);
          break;
        // A non-negative number stored as number_integer becomes Unsigned, matching the text
        // tokenizer, which reports only numbers written with "-" as signed. For example, 5 becomes
        // Unsigned 5 and -5 stays Integer -5.
        case json::value_t::number_integer: {
          const auto number = value->get<std::int64_t>();
          if (number < 0) {
            token.kind = Kind::Integer;
            token.integer = number;
          } else {
            token.kind = Kind::Unsigned;
            token.unsigned_integer = static_cast<std::uint64_t>(number);
          }
          document.push_scalar(token);
          break;
        }
        case json::value_t::number_unsigned:
          token.kind = Kind::Unsigned;
          token.unsigned_integer = value->get<std::uint64_t>();
          document.push_scalar(token);
          break;
        case json::value_t::number_float:
          token.kind = Kind::Float;
          token.floating = value->get<double>();
          document.push_scalar(token);
          break;
        case json::value_t::string:
          token.kind = Kind::String;
          document.push_text(token, value->get_ref<const std::string&>());
          break;
        // Binary content has no token, so binary, null and discarded values all become Null.
        case json::value_t::binary:
        case json::value_t::null:
        case json::value_t::discarded:
          token.kind = Kind::Null;
          document.push_scalar(token);
          break;
      }
      value = nullptr;
    }
    if (stack.empty()) {
      break;
    }
    Frame& top = stack.back();
    // An exhausted container is closed and popped. The loop continues so that the parent frame is
    // checked next.
    if (top.next == top.container->cend()) {
      document.close(0);
      stack.pop_back();
      continue;
    }
    // An object member's name goes out as a Key token now, and its value is emitted on the next
    // pass.
    if (top.container->is_object()) {
      Token key;
      key.kind = Kind::Key;
      document.push_text(key, top.next.key());
    }
    value = &*top.next;
    // `top` refers into `stack`, which the next pass may grow and reallocate when the child is a
    // container, so the iterator must be advanced here.
    ++top.next;
  }
  document.finish(std::nullopt, 0);
}

// This is the inverse of write_any: it builds `out` from the reader's tokens with an explicit
// stack. Each frame points into its parent, and a parent gains a member only after the child's
// frame is popped, so those pointers stay valid.
Status read_any(Reader& reader, nlohmann::json& out) {
  using json = nlohmann::json;
  // Containers being filled, innermost last; `key` is the member name the next value goes to.
  struct Frame {
    json* container;
    std::string key;
  };
  std::vector<Frame> stack;
  // The slot the next value read is stored into; null means no value is pending.
  json* target = &out;
  while (true) {
    if (target != nullptr) {
      // Scalars are stored and then skipped with next(). Containers are created empty and entered,
      // and their members are filled on later passes. Any other token kind ends the read with
      // "expected value".
      switch (reader.kind()) {
        case Kind::Null:
          *target = nullptr;
          reader.next();
          break;
        case Kind::Bool:
          *target = reader.boolean();
          reader.next();
          break;
        case Kind::Integer:
          *target = reader.integer();
          reader.next();
          break;
        case Kind::Unsigned:
          *target = reader.unsigned_integer();
          reader.next();
          break;
        case Kind::Float:
          *target = reader.floating();
          reader.next();
          break;
        case Kind::String:
          *target = std::string(reader.text());
          reader.next();
          break;
        case Kind::Object:
          *target = json::object();
          reader.enter();
          stack.push_back({target, {}});
          break;
        case Kind::Array:
          *target = json::array();
          reader.enter();
          stack.push_back({target, {}});
          break;
        default:
          return support::fail(reader.error("expected value"));
      }
      target = nullptr;
    }
    if (stack.empty()) {
      return {};
    }
    Frame& top = stack.back();
    if (top.container->is_object()) {
      // The result is an error, an empty optional once the object ends, or the next member name.
      Result<std::optional<std::string_view>> key = reader.next_key();
      if (!key) {
        return support::fail(std::move(key.error()));
      }
      if (!*key) {
        stack.pop_back();
        continue;
      }
      // With a duplicate name, operator[] returns the existing member, so the last value wins.
      json& member = (*top.container)[std::string(**key)];
      member = nullptr;
      target = &member;
    } else {
      // The result is an error, false once the array ends, or true when another element follows.
      Result<bool> more = reader.next_element();
      if (!more) {
        return support::fail(std::move(more.error()));
      }
      if (!*more) {
        stack.pop_back();
        continue;
      }
      // A null placeholder is appended and then filled on the next pass.
      top.container->push_back(nullptr);
      target = &top.container->back();
    }
  }
}

// Uses the same explicit-stack walk as load_value but drives a Writer; binary and discarded values
// are written as null.
void write_any(Writer& writer, const nlohmann::json& root) {
  using json = nlohmann::json;
  struct Frame {
    const json* container;
    json::const_iterator next;
  };
  std::vector<Frame> stack;
  const json* value = &root;
  while (true) {
    if (value != nullptr) {
      switch (value->type()) {
        case json::value_t::object:
          writer.begin_object();
          stack.push_back({value, value->cbegin()});
          break;
        case json::value_t::array:
          writer.begin_array();
          stack.push_back({value, value->cbegin()});
          break;
        case json::value_t::boolean:
          writer.boolean(value->get<bool>());
          break;
        case json::value_t::number_integer:
          writer.integer(value->get<std::int64_t>());
          break;
        case json::value_t::number_unsigned:
          writer.unsigned_integer(value->get<std::uint64_t>());
          break;
        case json::value_t::number_float:
          writer.number(value->get<double>());
          break;
        case json::value_t::string:
          writer.string(value->get_ref<const std::string&>());
          break;
        case json::value_t::binary:
        case json::value_t::null:
        case json::value_t::discarded:
          writer.null();
          break;
      }
      value = nullptr;
    }
    if (stack.empty()) {
      return;
    }
    Frame& top = stack.back();
    if (top.next == top.container->cend()) {
      if (top.container->is_object()) {
        writer.end_object();
      } else {
        writer.end_array();
      }
      stack.pop_back();
      continue;
    }
    if (top.container->is_object()) {
      // key() ends with a colon, so before_value writes no separator before the member's value.
      writer.key(top.next.key());
    }
    value = &*top.next;
    ++top.next;
  }
}

}  // namespace support::json
