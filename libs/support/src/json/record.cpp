/*
 * Describes records and enums for JSON reading, writing and debug output through type-erased field
 * tables. RecordType reads a record from an object, where keys may come in any order, unknown keys
 * are skipped and duplicates are errors. It can also read from an array in field order, while
 * writing always produces an object. EnumType maps JSON names to integer values and accepts a
 * string or a one-key map whose value is null. The scalar codecs check the token kind and range
 * and advance the Reader only after storing a value.
 */
#include "support/json_record.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace support::json {

void append_debug_quoted(std::string& out, std::string_view value) {
  out += '"';
  for (char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char buffer[12];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}",
                        static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// --- RecordType ------------------------------------------------------------------------------

RecordType::RecordType(std::string_view name, std::vector<std::unique_ptr<const FieldBase>> fields)
    : name_(name),
      expecting_("struct " + std::string(name)),
      length_text_("struct " + std::string(name) + " with " + std::to_string(fields.size()) + " elements"),
      fields_(std::move(fields)) {
  // read_object tracks seen fields as bits of one uint64_t, so this fails at construction rather
  // than when reading.
  if (fields_.size() > kMaxFields) {
    std::fprintf(stderr, "json record %.*s: more than %zu fields\n", static_cast<int>(name.size()),
                 name.data(), kMaxFields);
    std::abort();
  }
}

// Linear search by JSON key; index is written only on a match.
const FieldBase* RecordType::find(std::string_view key, std::size_t& index) const noexcept {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i]->key() == key) {
      index = i;
      return fields_[i].get();
    }
  }
  return nullptr;
}

Status RecordType::read(Reader& reader, void* record) const {
  switch (reader.kind()) {
    case Kind::Object:
      return read_object(reader, record);
    case Kind::Array:
      return read_array(reader, record);
    default:
      return support::fail(reader.invalid_type(expecting_));
  }
}

Status RecordType::read_object(Reader& reader, void* record) const {
  reader.enter();
  std::uint64_t seen = 0;
  while (true) {
    Result<std::optional<std::string_view>> key = reader.next_key();
    if (!key) {
      return support::fail(std::move(key.error()));
    }
    // An empty optional means the closing brace has been consumed.
    if (!*key) {
      break;
    }
    std::size_t index = 0;
    const FieldBase* field = find(**key, index);
    if (field == nullptr) {
      // Values under unknown keys are skipped whole, nested containers included.
      if (Status skipped = reader.skip(); !skipped) {
        return skipped;
      }
      continue;
    }
    // Field index 2 gives bit 4; a second occurrence is an error located at its key.
    const std::uint64_t bit = std::uint64_t{1} << index;
    if ((seen & bit) != 0) {
      return support::fail(reader.error_before("duplicate field `" + std::string(field->key()) + "`"));
    }
    seen |= bit;
    if (Status status = field->read(reader, record); !status) {
      return status;
    }
  }
  // Once the object is done, each field not seen is either an error (Required) or filled by
  // set_missing.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if ((seen & (std::uint64_t{1} << i)) != 0) {
      continue;
    }
    const FieldBase& field = *fields_[i];
    if (field.presence() == Presence::Required) {
      // error_before points at the token before the cursor, the closing brace of this object.
      return support::fail(reader.error_before("missing field `" + std::string(field.key()) + "`"));
    }
    field.set_missing(record);
  }
  return {};
}

Status RecordType::read_array(Reader& reader, void* record) const {
  reader.enter();
  // Positional form: element i fills field i.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    Result<bool> more = reader.next_element();
    if (!more) {
      return support::fail(std::move(more.error()));
    }
    if (!*more) {
      // The array may end early only where every field left out has a default.
      for (std::size_t rest = i; rest < fields_.size(); ++rest) {
        if (fields_[rest]->presence() != Presence::Defaulted) {
          // E.g. fields a (required) and b (defaulted) with [] give "invalid length 0, expected
          // struct X with 2 elements", while [1] succeeds.
          return support::fail(
              reader.error_before("invalid length " + std::to_string(i) + ", expected " + length_text_));
        }
      }
      // Filled only after the check above passes, so no defaults are written when the length error
      // is returned.
      for (std::size_t rest = i; rest < fields_.size(); ++rest) {
        fields_[rest]->set_missing(record);
      }
      return {};
    }
    if (Status status = fields_[i]->read(reader, record); !status) {
      return status;
    }
  }
  // After the last field the array must close; one more element is an error.
  Result<bool> more = reader.next_element();
  if (!more) {
    return support::fail(std::move(more.error()));
  }
  if (*more) {
    return support::fail(reader.error("trailing characters"));
  }
  return {};
}

// Writes every field in order, whatever its presence rule.
void RecordType::write(Writer& writer, const void* record) const {
  writer.begin_object();
  for (const auto& field : fields_) {
    writer.key(field->key());
    field->write(writer, record);
  }
  writer.end_object();
}

// Uses labels rather than JSON keys, e.g. "Point { x: 1, y: 2 }".
void RecordType::debug(std::string& out, const void* record) const {
  out += name_;
  out += " { ";
  bool first = true;
  for (const auto& field : fields_) {
    if (!first) {
      out += ", ";
    }
    first = false;
    out += field->label();
    out += ": ";
    field->debug(out, record);
  }
  out += " }";
}

// --- EnumType --------------------------------------------------------------------------------

EnumType::EnumType(std::string_view name, std::vector<Entry> entries)
    : name_(name), entries_(std::move(entries)) {
  // Wording of serde's "one of" list.
  if (entries_.size() == 1) {
    expected_ = "`" + std::string(entries_[0].json_name) + "`";
  } else if (entries_.size() == 2) {
    expected_ =
        "`" + std::string(entries_[0].json_name) + "` or `" + std::string(entries_[1].json_name) + "`";
  } else if (entries_.size() > 2) {
    // Three or more names give "one of `a`, `b`, `c`"; with none, expected_ stays empty and
    // unknown_variant words it differently.
    expected_ = "one of ";
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (i > 0) {
        expected_ += ", ";
      }
      expected_ += '`';
      expected_ += entries_[i].json_name;
      expected_ += '`';
    }
  }
}

// The first entry with the value wins.
const EnumType::Entry* EnumType::find(std::int64_t value) const noexcept {
  for (const auto& entry : entries_) {
    if (entry.value == value) {
      return &entry;
    }
  }
  return nullptr;
}

const EnumType::Entry* EnumType::find_name(std::string_view json_name) const noexcept {
  for (const auto& entry : entries_) {
    if (entry.json_name == json_name) {
      return &entry;
    }
  }
  return nullptr;
}

std::string EnumType::unknown_variant(std::string_view name) const {
  if (entries_.empty()) {
    return "unknown variant `" + std::string(name) + "`, there are no variants";
  }
  return "unknown variant `" + std::string(name) + "`, expected " + expected_;
}

Status EnumType::read(Reader& reader, std::int64_t& value) const {
  // The plain-string form consumes just that token.
  if (reader.kind() == Kind::String) {
    const Entry* entry = find_name(reader.text());
    if (entry == nullptr) {
      return support::fail(reader.error(unknown_variant(reader.text())));
    }
    value = entry->value;
    reader.next();
    return {};
  }
  if (reader.kind() != Kind::Object) {
    return support::fail(reader.invalid_type("string or map"));
  }
  // Checked before entering, so {"a":null,"b":null} is refused as a whole.
  if (reader.container_size() != 1) {
    return support::fail(reader.invalid_value("map", "map with a single key"));
  }
  reader.enter();
  Result<std::optional<std::string_view>> key = reader.next_key();
  if (!key) {
    return support::fail(std::move(key.error()));
  }
  // One value in the map means a key is present here, so the double dereference has a key to read.
  const Entry* entry = find_name(**key);
  if (entry == nullptr) {
    return support::fail(reader.error_before(unknown_variant(**key)));
  }
  // Only a null value is accepted after the variant name.
  if (reader.kind() != Kind::Null) {
    return support::fail(reader.invalid_type("unit variant"));
  }
  reader.next();
  // With one entry this consumes the closing brace.
  Result<std::optional<std::string_view>> end = reader.next_key();
  if (!end) {
    return support::fail(std::move(end.error()));
  }
  value = entry->value;
  return {};
}

// --- Scalars ---------------------------------------------------------------------------------

Status Codec<bool>::read(Reader& reader, bool& value) {
  if (reader.kind() != Kind::Bool) {
    return support::fail(reader.invalid_type("a boolean"));
  }
  value = reader.boolean();
  reader.next();
  return {};
}

Status Codec<std::string>::read(Reader& reader, std::string& value) {
  if (reader.kind() != Kind::String) {
    return support::fail(reader.invalid_type("a string"));
  }
  // Copies the arena text, so the value outlives the Document.
  value.assign(reader.text());
  reader.next();
  return {};
}

Status Codec<Uint128>::read(Reader& reader, Uint128& value) {
  switch (reader.kind()) {
    case Kind::Unsigned:
      value = reader.unsigned_integer();
      reader.next();
      return {};
    case Kind::Integer:
      // Integer tokens are refused as out of range.
      return support::fail(reader.error("number out of range"));
    case Kind::Float: {
      const std::string_view digits = reader.text();
      if (digits.empty()) {
        return support::fail(reader.invalid_type("u128"));
      }
      // A Float's text becomes a value only if it is all decimal digits within 128 bits, so 1.5 or
      // 1e3 fail as out of range.
      const std::optional<Uint128> parsed = digits.front() == '-' ? std::nullopt : parse_uint128(digits);
      if (!parsed) {
        return support::fail(reader.error("number out of range"));
      }
      value = *parsed;
      reader.next();
      return {};
    }
    default:
      return support::fail(reader.invalid_type("u128"));
  }
}

namespace detail {

Status read_signed(Reader& reader, std::int64_t& value, std::int64_t min, std::int64_t max,
                   std::string_view expected) {
  switch (reader.kind()) {
    case Kind::Integer: {
      const std::int64_t raw = reader.integer();
      // For an i8 range of −128 to 127, Unsigned 200 or Integer −200 gives an invalid value.
      if (raw < min || raw > max) {
        return support::fail(reader.invalid_value(expected));
      }
      value = raw;
      reader.next();
      return {};
    }
    case Kind::Unsigned: {
      const std::uint64_t raw = reader.unsigned_integer();
      // Unsigned tokens are never negative, so only max is checked; this requires max ≥ 0.
      if (raw > static_cast<std::uint64_t>(max)) {
        return support::fail(reader.invalid_value(expected));
      }
      value = static_cast<std::int64_t>(raw);
      reader.next();
      return {};
    }
    default:
      return support::fail(reader.invalid_type(expected));
  }
}

Status read_unsigned(Reader& reader, std::uint64_t& value, std::uint64_t max, std::string_view expected) {
  switch (reader.kind()) {
    case Kind::Integer: {
      // "-0" is zero; every other integer written with "-" is negative.
      if (reader.integer() != 0) {
        return support::fail(reader.invalid_value(expected));
      }
      value = 0;
      reader.next();
      return {};
    }
    case Kind::Unsigned: {
      const std::uint64_t raw = reader.unsigned_integer();
      if (raw > max) {
        return support::fail(reader.invalid_value(expected));
      }
      value = raw;
      reader.next();
      return {};
    }
    default:
      return support::fail(reader.invalid_type(expected));
  }
}

Status read_double(Reader& reader, double& value, std::string_view expected) {
  switch (reader.kind()) {
    case Kind::Integer:
      // Integers above 2^53 round to the nearest double.
      value = static_cast<double>(reader.integer());
      break;
    case Kind::Unsigned:
      value = static_cast<double>(reader.unsigned_integer());
      break;
    case Kind::Float:
      // The tokenizer reads a number beyond the double range as an infinity; no JSON text can
      // hold one (it would be written as null and could not be read back).
      if (!std::isfinite(reader.floating())) {
        return support::fail(reader.error("number out of range"));
      }
      value = reader.floating();
      break;
    default:
      return support::fail(reader.invalid_type(expected));
  }
  // The cursor advances only after a value is stored.
  reader.next();
  return {};
}

// Integers convert straight to the nearest float, not through a double.
Status read_float(Reader& reader, float& value) {
  switch (reader.kind()) {
    case Kind::Integer:
      value = static_cast<float>(reader.integer());
      break;
    case Kind::Unsigned:
      value = static_cast<float>(reader.unsigned_integer());
      break;
    case Kind::Float:
      value = static_cast<float>(reader.floating());
      break;
    default:
      return support::fail(reader.invalid_type("f32"));
  }
  // Beyond the float range (1e39) the narrowing gives an infinity.
  if (!std::isfinite(value)) {
    // The cursor stays on the token when the value overflows.
    return support::fail(reader.error("number out of range"));
  }
  reader.next();
  return {};
}

}  // namespace detail
}  // namespace support::json
