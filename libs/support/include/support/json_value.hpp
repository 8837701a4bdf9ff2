#pragma once
// The codec over already parsed nlohmann::json values (command arguments, buffered documents), and
// free-form JSON values held inside records. Only the forward declarations of nlohmann-json are
// needed here; code that builds or inspects values includes <nlohmann/json.hpp> itself.
//
// Reading from a value gives the same messages as reading text, without positions. A value holds
// each key once, so the duplicate-field error cannot occur on this path.
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "support/json_record.hpp"

namespace support::json {

// Fills `document` with the tokens of `value`.
void load_value(Document& document, const nlohmann::json& value);

// Reads `value` as one T.
template <Codable T>
Result<T> from_value(const nlohmann::json& value) {
  Document document;
  load_value(document, value);
  T result{};
  if (Status status = read(document, result); !status) {
    return support::fail(std::move(status.error()));
  }
  return result;
}

// Any JSON value, kept as read: a whole number stays a whole number, keys keep their values (a key
// given twice in text keeps the last). Written compactly or pretty like everything else.
Status read_any(Reader& reader, nlohmann::json& value);
void write_any(Writer& writer, const nlohmann::json& value);

template <>
struct Codec<nlohmann::json> {
  static Status read(Reader& reader, nlohmann::json& value) { return read_any(reader, value); }
  static void write(Writer& writer, const nlohmann::json& value) { write_any(writer, value); }
  // The compact JSON text.
  static void debug(std::string& out, const nlohmann::json& value) {
    Writer writer(out);
    write_any(writer, value);
  }
};

}  // namespace support::json
