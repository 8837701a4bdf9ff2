#pragma once
// Strict JSON record codec. A record type declares its fields once; reading (object or array form,
// from text or from a parsed value), writing (compact or pretty) and the debug text all follow from
// that declaration.
//
// Declaring a record (in a .cpp file; the header needs only the declaration of json_record, found
// by argument-dependent lookup in the record's namespace):
//
//   // header
//   namespace support::json { class RecordType; }
//   struct Angle { float radians = 0; float degrees = 0; };
//   const support::json::RecordType& json_record(std::type_identity<Angle>);
//
//   // source
//   const support::json::RecordType& json_record(std::type_identity<Angle>) {
//     using support::json::field;
//     static const auto type = support::json::record<Angle>(
//         "Angle", field("radians", &Angle::radians), field("degrees", &Angle::degrees));
//     return type;
//   }
//
// A field is required, unless its type is std::optional (then it may be missing or null in the
// object form; in the array form it must be there, null meaning absent) or it has a
// default_value(v) (then the object may leave it out and the array may end before it). Options:
// default_value(v), with_codec<C> (a custom read/write, e.g. a percent integer held as a float
// fraction) and logged_as("name") (member name for the debug text when it differs from the key).
// Accessors: field("key", getter, setter) with getter(const R&) -> T and setter(R&, T).
//
// Enumerations with a name table (json_enum found the same way):
//   const support::json::EnumType& json_enum(std::type_identity<Game>) {
//     static const auto type = support::json::enumeration<Game>(
//         "Game", {{Game::AssettoCorsa, "AC", "AssettoCorsa"}, ...});
//     return type;
//   }
// read from "AC" or {"AC":null}, written as "AC", debug text "AssettoCorsa".
//
// Messages follow serde_json's wording: "missing field `x`", "duplicate field `x`", "invalid
// length 15, expected struct CarState with 16 elements", "invalid type: null, expected f32",
// "invalid value: integer `-1`, expected u32", "unknown variant `x`, expected one of `A`, `B`, `C`",
// "number out of range", "trailing characters".
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/json_number.hpp"
#include "support/json_reader.hpp"
#include "support/json_writer.hpp"

namespace support::json {

// ---------------------------------------------------------------------------------------------
// Codec<T>: how a type is read, written and shown in debug texts. Specialize it for new value
// types; records and enums get theirs from their declaration.
//   static Status read(Reader&, T&);           // consumes exactly one value
//   static void write(Writer&, const T&);
//   static void debug(std::string&, const T&); // Rust-like debug text
template <class T>
struct Codec;

template <class T>
concept Codable = requires(Reader& reader, Writer& writer, std::string& out, T& value, const T& constant) {
  { Codec<T>::read(reader, value) } -> std::same_as<Status>;
  Codec<T>::write(writer, constant);
  Codec<T>::debug(out, constant);
};

// Appends the text of a Rust-style debug string literal: "a\"b".
void append_debug_quoted(std::string& out, std::string_view value);

// ---------------------------------------------------------------------------------------------
// Records

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

// One declared field, type-erased so that the record engine is compiled once.
class FieldBase {
 public:
  FieldBase(std::string_view key, std::string_view label, Presence presence) noexcept
      : key_(key), label_(label.empty() ? key : label), presence_(presence) {}
  virtual ~FieldBase() = default;
  FieldBase(const FieldBase&) = delete;
  FieldBase& operator=(const FieldBase&) = delete;

  [[nodiscard]] std::string_view key() const noexcept { return key_; }
  [[nodiscard]] std::string_view label() const noexcept { return label_; }
  [[nodiscard]] Presence presence() const noexcept { return presence_; }

  virtual Status read(Reader& reader, void* record) const = 0;
  // Missing optional field: absent; missing defaulted field: its default.
  virtual void set_missing(void* record) const = 0;
  virtual void write(Writer& writer, const void* record) const = 0;
  virtual void debug(std::string& out, const void* record) const = 0;

 private:
  std::string_view key_;
  std::string_view label_;
  Presence presence_;
};

// A record's runtime description. Built once (a function-local static) and immutable after.
class RecordType {
 public:
  static constexpr std::size_t kMaxFields = 64;

  // `name` is the type name ("CarState"); keys and labels must outlive the type (literals).
  RecordType(std::string_view name, std::vector<std::unique_ptr<const FieldBase>> fields);
  RecordType(RecordType&&) noexcept = default;

  [[nodiscard]] std::string_view name() const noexcept { return name_; }
  // "struct CarState": the expectation of an invalid-type error.
  [[nodiscard]] const std::string& expecting() const noexcept { return expecting_; }
  // "struct CarState with 16 elements": the expectation of an invalid-length error.
  [[nodiscard]] const std::string& length_text() const noexcept { return length_text_; }
  [[nodiscard]] std::size_t size() const noexcept { return fields_.size(); }

  Status read(Reader& reader, void* record) const;
  void write(Writer& writer, const void* record) const;
  void debug(std::string& out, const void* record) const;

 private:
  Status read_object(Reader& reader, void* record) const;
  Status read_array(Reader& reader, void* record) const;
  [[nodiscard]] const FieldBase* find(std::string_view key, std::size_t& index) const noexcept;

  std::string_view name_;
  std::string expecting_;
  std::string length_text_;
  std::vector<std::unique_ptr<const FieldBase>> fields_;
};

// Field options.
template <class V>
struct DefaultOption {
  V value;
};
template <class V>
DefaultOption<std::decay_t<V>> default_value(V&& value) {
  return {std::forward<V>(value)};
}
template <class C>
struct CodecOption {};
template <class C>
inline constexpr CodecOption<C> with_codec{};
struct LabelOption {
  std::string_view label;
};
inline LabelOption logged_as(std::string_view label) {
  return {label};
}

namespace detail {

template <class R, class T>
struct MemberAccess {
  T R::*member;
};
template <class Get, class Set>
struct Accessor {
  Get get;
  Set set;
};
template <class Access, class... Options>
struct FieldSpec {
  std::string_view key;
  Access access;
  std::tuple<Options...> options;
};

template <class Access, class R>
struct AccessValue;
template <class R2, class T, class R>
struct AccessValue<MemberAccess<R2, T>, R> {
  static_assert(std::is_base_of_v<R2, R>, "field member of another record type");
  using type = T;
};
template <class Get, class Set, class R>
struct AccessValue<Accessor<Get, Set>, R> {
  using type = std::remove_cvref_t<std::invoke_result_t<const Get&, const R&>>;
};

template <class T, class... Options>
struct CodecFor {
  using type = Codec<T>;
};
template <class T, class C, class... Rest>
struct CodecFor<T, CodecOption<C>, Rest...> {
  using type = C;
};
template <class T, class First, class... Rest>
struct CodecFor<T, First, Rest...> : CodecFor<T, Rest...> {};

template <class O>
struct IsDefaultOption : std::false_type {};
template <class V>
struct IsDefaultOption<DefaultOption<V>> : std::true_type {};

template <class A>
struct IsMemberAccess : std::false_type {};
template <class R, class T>
struct IsMemberAccess<MemberAccess<R, T>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class C, class T>
concept HasDebug = requires(std::string& out, const T& value) {
  C::debug(out, value);
};

template <class R, class Access, class... Options>
class Field final : public FieldBase {
 public:
  using Value = typename AccessValue<Access, R>::type;
  using Coder = typename CodecFor<Value, Options...>::type;
  static constexpr bool kHasDefault = (IsDefaultOption<Options>::value || ...);
  static constexpr Presence kPresence = kHasDefault                ? Presence::Defaulted
                                        : IsOptional<Value>::value ? Presence::Optional
                                                                   : Presence::Required;

  Field(std::string_view key, Access access, std::tuple<Options...> options)
      : FieldBase(key, find_label(options), kPresence), access_(std::move(access)) {
    // `this->`: clang misses the implicit use inside the generic lambda and warns of the capture.
    std::apply([this](auto&... option) { (this->take_default(option), ...); }, options);
  }

  Status read(Reader& reader, void* record) const override {
    R& target = *static_cast<R*>(record);
    if constexpr (IsMemberAccess<Access>::value) {
      return Coder::read(reader, target.*(access_.member));
    } else {
      Value value{};
      Status status = Coder::read(reader, value);
      if (status) {
        std::invoke(access_.set, target, std::move(value));
      }
      return status;
    }
  }

  void set_missing(void* record) const override {
    R& target = *static_cast<R*>(record);
    if constexpr (kHasDefault) {
      assign(target, Value(default_));
    } else {
      assign(target, Value{});
    }
  }

  void write(Writer& writer, const void* record) const override {
    Coder::write(writer, get(*static_cast<const R*>(record)));
  }

  void debug(std::string& out, const void* record) const override {
    if constexpr (HasDebug<Coder, Value>) {
      Coder::debug(out, get(*static_cast<const R*>(record)));
    } else {
      Codec<Value>::debug(out, get(*static_cast<const R*>(record)));
    }
  }

 private:
  static std::string_view find_label(const std::tuple<Options...>& options) {
    std::string_view label;
    std::apply(
        [&label](const auto&... option) {
          (
              [&label](const auto& one) {
                if constexpr (std::is_same_v<std::decay_t<decltype(one)>, LabelOption>) {
                  label = one.label;
                }
              }(option),
              ...);
        },
        options);
    return label;
  }

  template <class O>
  void take_default(const O& option) {
    if constexpr (IsDefaultOption<O>::value) {
      default_ = static_cast<Value>(option.value);
    }
  }

  decltype(auto) get(const R& record) const {
    if constexpr (IsMemberAccess<Access>::value) {
      return (record.*(access_.member));
    } else {
      return std::invoke(access_.get, record);
    }
  }

  void assign(R& record, Value&& value) const {
    if constexpr (IsMemberAccess<Access>::value) {
      record.*(access_.member) = std::move(value);
    } else {
      std::invoke(access_.set, record, std::move(value));
    }
  }

  Access access_;
  Value default_{};
};

template <class R, class Access, class... Options>
std::unique_ptr<const FieldBase> make_field(FieldSpec<Access, Options...>&& spec) {
  return std::make_unique<const Field<R, Access, Options...>>(spec.key, std::move(spec.access),
                                                              std::move(spec.options));
}

}  // namespace detail

// A field bound to a data member.
template <class R, class T, class... Options>
detail::FieldSpec<detail::MemberAccess<R, T>, Options...> field(std::string_view key, T R::*member,
                                                                Options... options) {
  return {key, {member}, {std::move(options)...}};
}

// A field bound to a getter (const R&) -> T and a setter (R&, T).
template <class Get, class Set, class... Options>
requires(!std::is_member_object_pointer_v<Get>)
    detail::FieldSpec<detail::Accessor<Get, Set>, Options...> field(std::string_view key, Get get, Set set,
                                                                    Options... options) {
  return {key, {std::move(get), std::move(set)}, {std::move(options)...}};
}

// Builds the description of record R from its fields in declaration order.
template <class R, class... Specs>
RecordType record(std::string_view name, Specs&&... specs) {
  static_assert(sizeof...(Specs) <= RecordType::kMaxFields, "too many fields for one record");
  static_assert(std::is_default_constructible_v<R>, "records are read into a default-constructed value");
  std::vector<std::unique_ptr<const FieldBase>> fields;
  fields.reserve(sizeof...(Specs));
  (fields.push_back(detail::make_field<R>(std::forward<Specs>(specs))), ...);
  return RecordType(name, std::move(fields));
}

template <class T>
concept DeclaredRecord = requires {
  { json_record(std::type_identity<T>{}) } -> std::same_as<const RecordType&>;
};

template <DeclaredRecord T>
struct Codec<T> {
  static const RecordType& type() { return json_record(std::type_identity<T>{}); }
  static Status read(Reader& reader, T& value) { return type().read(reader, &value); }
  static void write(Writer& writer, const T& value) { type().write(writer, &value); }
  static void debug(std::string& out, const T& value) { type().debug(out, &value); }
};

// ---------------------------------------------------------------------------------------------
// Enumerations

template <class E>
struct EnumVariant {
  E value;
  std::string_view json_name;   // the name in JSON ("F1 24")
  std::string_view debug_name;  // the name in debug texts ("F1_24")
};

class EnumType {
 public:
  struct Entry {
    std::int64_t value;
    std::string_view json_name;
    std::string_view debug_name;
  };

  EnumType(std::string_view name, std::vector<Entry> entries);

  [[nodiscard]] std::string_view name() const noexcept { return name_; }
  // Reads "Name" or {"Name":null}. Other values: "invalid type: ..., expected string or map"; an
  // object without exactly one member: "invalid value: map, expected map with a single key"; a
  // member value other than null: "invalid type: ..., expected unit variant"; an unknown name:
  // "unknown variant `x`, expected one of `A`, `B`, `C`".
  Status read(Reader& reader, std::int64_t& value) const;
  // The entry of `value`, or nothing for a value outside the table.
  [[nodiscard]] const Entry* find(std::int64_t value) const noexcept;
  // The unknown-variant message for `name`.
  [[nodiscard]] std::string unknown_variant(std::string_view name) const;

 private:
  [[nodiscard]] const Entry* find_name(std::string_view json_name) const noexcept;

  std::string_view name_;
  std::vector<Entry> entries_;
  std::string expected_;  // "one of `A`, `B`, `C`"
};

template <class E>
EnumType enumeration(std::string_view name, std::initializer_list<EnumVariant<E>> variants) {
  std::vector<EnumType::Entry> entries;
  entries.reserve(variants.size());
  for (const auto& variant : variants) {
    entries.push_back({static_cast<std::int64_t>(variant.value), variant.json_name, variant.debug_name});
  }
  return EnumType(name, std::move(entries));
}

template <class T>
concept DeclaredEnum = std::is_enum_v<T> && requires {
  { json_enum(std::type_identity<T>{}) } -> std::same_as<const EnumType&>;
};

template <DeclaredEnum E>
struct Codec<E> {
  static const EnumType& type() { return json_enum(std::type_identity<E>{}); }
  static Status read(Reader& reader, E& value) {
    std::int64_t raw = 0;
    Status status = type().read(reader, raw);
    if (status) {
      value = static_cast<E>(raw);
    }
    return status;
  }
  // A value outside the table (never produced by reading) is written as null.
  static void write(Writer& writer, const E& value) {
    const auto* entry = type().find(static_cast<std::int64_t>(value));
    if (entry != nullptr) {
      writer.string(entry->json_name);
    } else {
      writer.null();
    }
  }
  static void debug(std::string& out, const E& value) {
    const auto* entry = type().find(static_cast<std::int64_t>(value));
    if (entry != nullptr) {
      out += entry->debug_name;
    } else {
      out += std::to_string(static_cast<std::int64_t>(value));
    }
  }
};

// ---------------------------------------------------------------------------------------------
// Scalars and containers

template <>
struct Codec<bool> {
  static Status read(Reader& reader, bool& value);
  static void write(Writer& writer, bool value) { writer.boolean(value); }
  static void debug(std::string& out, bool value) { out += value ? "true" : "false"; }
};

template <>
struct Codec<std::string> {
  static Status read(Reader& reader, std::string& value);
  static void write(Writer& writer, const std::string& value) { writer.string(value); }
  static void debug(std::string& out, const std::string& value) { append_debug_quoted(out, value); }
};

namespace detail {
Status read_signed(Reader& reader, std::int64_t& value, std::int64_t min, std::int64_t max,
                   std::string_view expected);
Status read_unsigned(Reader& reader, std::uint64_t& value, std::uint64_t max, std::string_view expected);
Status read_double(Reader& reader, double& value, std::string_view expected);
Status read_float(Reader& reader, float& value);

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<T>) {
    switch (sizeof(T)) {
      case 1:
        return "i8";
      case 2:
        return "i16";
      case 4:
        return "i32";
      default:
        return "i64";
    }
  } else {
    switch (sizeof(T)) {
      case 1:
        return "u8";
      case 2:
        return "u16";
      case 4:
        return "u32";
      default:
        return "u64";
    }
  }
}
}  // namespace detail

// Integers of every width up to 64 bits: a JSON integer within the type's range. Out of range:
// "invalid value: integer `-1`, expected u32"; a number with fraction or exponent: "invalid type:
// floating point `1.5`, expected u32".
template <class T>
requires(std::integral<T> && !std::same_as<T, bool>) struct Codec<T> {
  static Status read(Reader& reader, T& value) {
    if constexpr (std::is_signed_v<T>) {
      std::int64_t raw = 0;
      Status status = detail::read_signed(reader, raw, std::numeric_limits<T>::min(),
                                          std::numeric_limits<T>::max(), detail::integer_name<T>());
      value = static_cast<T>(raw);
      return status;
    } else {
      std::uint64_t raw = 0;
      Status status =
          detail::read_unsigned(reader, raw, std::numeric_limits<T>::max(), detail::integer_name<T>());
      value = static_cast<T>(raw);
      return status;
    }
  }
  static void write(Writer& writer, T value) {
    if constexpr (std::is_signed_v<T>) {
      writer.integer(value);
    } else {
      writer.unsigned_integer(static_cast<std::uint64_t>(value));
    }
  }
  static void debug(std::string& out, T value) { out += std::to_string(value); }
};

// 128-bit unsigned: digits only, read from the text itself so values beyond 2^64 are exact. A
// leading "-" or more than 128 bits: "number out of range".
template <>
struct Codec<Uint128> {
  static Status read(Reader& reader, Uint128& value);
  static void write(Writer& writer, Uint128 value) { writer.unsigned_integer(value); }
  static void debug(std::string& out, Uint128 value) { append_uint128(out, value); }
};

// Any JSON number, converted to the nearest value of the type; null and other kinds are refused.
// Written shortest at the type's own width; non-finite values as null.
template <>
struct Codec<float> {
  static Status read(Reader& reader, float& value) { return detail::read_float(reader, value); }
  static void write(Writer& writer, float value) { writer.number(value); }
  static void debug(std::string& out, float value) { append_shortest(out, value); }
};

template <>
struct Codec<double> {
  static Status read(Reader& reader, double& value) { return detail::read_double(reader, value, "f64"); }
  static void write(Writer& writer, double value) { writer.number(value); }
  static void debug(std::string& out, double value) { append_shortest(out, value); }
};

// null is absent; anything else is read as T.
template <Codable T>
struct Codec<std::optional<T>> {
  static Status read(Reader& reader, std::optional<T>& value) {
    if (reader.kind() == Kind::Null) {
      reader.next();
      value.reset();
      return {};
    }
    T inner{};
    Status status = Codec<T>::read(reader, inner);
    if (status) {
      value = std::move(inner);
    }
    return status;
  }
  static void write(Writer& writer, const std::optional<T>& value) {
    if (value) {
      Codec<T>::write(writer, *value);
    } else {
      writer.null();
    }
  }
  static void debug(std::string& out, const std::optional<T>& value) {
    if (value) {
      out += "Some(";
      Codec<T>::debug(out, *value);
      out += ')';
    } else {
      out += "None";
    }
  }
};

template <Codable T, class Allocator>
struct Codec<std::vector<T, Allocator>> {
  static Status read(Reader& reader, std::vector<T, Allocator>& value) {
    if (reader.kind() != Kind::Array) {
      return support::fail(reader.invalid_type("a sequence"));
    }
    reader.enter();
    value.clear();
    while (true) {
      Result<bool> more = reader.next_element();
      if (!more) {
        return support::fail(std::move(more.error()));
      }
      if (!*more) {
        return {};
      }
      T item{};
      if (Status status = Codec<T>::read(reader, item); !status) {
        return status;
      }
      value.push_back(std::move(item));
    }
  }
  static void write(Writer& writer, const std::vector<T, Allocator>& value) {
    writer.begin_array();
    for (const auto& item : value) {
      Codec<T>::write(writer, item);
    }
    writer.end_array();
  }
  static void debug(std::string& out, const std::vector<T, Allocator>& value) {
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) {
        out += ", ";
      }
      first = false;
      Codec<T>::debug(out, item);
    }
    out += ']';
  }
};

// Maps keyed by text; a key given twice keeps its last value. Written in the map's order.
template <Codable T, class Compare, class Allocator>
struct Codec<std::map<std::string, T, Compare, Allocator>> {
  using Map = std::map<std::string, T, Compare, Allocator>;
  static Status read(Reader& reader, Map& value) {
    if (reader.kind() != Kind::Object) {
      return support::fail(reader.invalid_type("a map"));
    }
    reader.enter();
    value.clear();
    while (true) {
      Result<std::optional<std::string_view>> key = reader.next_key();
      if (!key) {
        return support::fail(std::move(key.error()));
      }
      if (!*key) {
        return {};
      }
      std::string name(**key);
      T item{};
      if (Status status = Codec<T>::read(reader, item); !status) {
        return status;
      }
      value.insert_or_assign(std::move(name), std::move(item));
    }
  }
  static void write(Writer& writer, const Map& value) {
    writer.begin_object();
    for (const auto& [key, item] : value) {
      writer.key(key);
      Codec<T>::write(writer, item);
    }
    writer.end_object();
  }
  static void debug(std::string& out, const Map& value) {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : value) {
      if (!first) {
        out += ", ";
      }
      first = false;
      append_debug_quoted(out, key);
      out += ": ";
      Codec<T>::debug(out, item);
    }
    out += '}';
  }
};

// ---------------------------------------------------------------------------------------------
// Entry points

// Reads one value of type T at the reader's cursor.
template <Codable T>
Status read(Reader& reader, T& value) {
  return Codec<T>::read(reader, value);
}

// Reads the whole document as one T: the value, then only the end of the input.
template <Codable T>
Status read(const Document& document, T& value) {
  Reader reader(document);
  if (Status status = Codec<T>::read(reader, value); !status) {
    return status;
  }
  return reader.finish();
}

// Reads a whole JSON text as one T (whitespace may surround it). `document` is reused scratch
// space; pass the same one for many texts to avoid allocations.
template <Codable T>
Result<T> parse(Document& document, std::string_view text) {
  document.load_text(text);
  T value{};
  if (Status status = read(document, value); !status) {
    return support::fail(std::move(status.error()));
  }
  return value;
}

template <Codable T>
Result<T> parse(std::string_view text) {
  Document document;
  return parse<T>(document, text);
}

// Appends the JSON text of `value` to `out`.
template <Codable T>
void write(std::string& out, const T& value, Style style = Style::Compact) {
  Writer writer(out, style);
  Codec<T>::write(writer, value);
}

template <Codable T>
[[nodiscard]] std::string to_text(const T& value, Style style = Style::Compact) {
  std::string out;
  write(out, value, style);
  return out;
}

// Appends the debug text of `value`: records as "Name { field: value, ... }", optionals as
// "Some(..)" or "None", enums by their debug names, floats shortest with ".0".
template <Codable T>
void append_debug(std::string& out, const T& value) {
  Codec<T>::debug(out, value);
}

template <Codable T>
[[nodiscard]] std::string debug_text(const T& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

}  // namespace support::json
