/*
 * Decodes Project Motor Racing UDP datagrams into a PmrState, edits the game's settings file so it
 * sends them, and runs the receiving client. Each record layout is written once as a visit
 * function; BodyReader drives it to decode and BodyWriter drives it to encode, so both sides keep
 * the same byte order. prepare_pmr_settings reads the settings file, sets the enabled and
 * frequency params, writes the file back only if a value changed, and returns the host, port and
 * rate. try_connect_pmr then binds to that endpoint and waits for a datagram whose type byte is 0,
 * and receive_pmr_update decodes one datagram per call into the client's state.
 */
#include "gamelink/pmr.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "support/log.hpp"
#include "support/utf8.hpp"

namespace gamelink {

namespace {

// Relative to the documents folder; pmr_settings_path joins the two, and std::filesystem takes '/'
// as a separator on every platform.
constexpr std::string_view kSettingsPath = "My Games/ProjectMotorRacing/savegame1/settings.xml";
constexpr std::string_view kEnabledParam = "SettingsPreferencesUDPEnabled";
constexpr std::string_view kFrequencyParam = "SettingsPreferencesUDPFrequency";
constexpr std::string_view kHostParam = "SettingsPreferencesUDPHost";
constexpr std::string_view kPortParam = "SettingsPreferencesUDPPort";
// The values the edit writes. A file that already holds them is not rewritten.
constexpr std::string_view kEnabledValue = "2";
constexpr std::string_view kFrequencyValue = "4";
// frozen() treats two magnitudes as equal when they differ by less than this.
constexpr float kFreezeTolerance = 1e-6F;

// Created on the first call; the function-local static makes that creation happen only once, even
// across threads.
spdlog::logger& pmr_log() {
  static const auto logger = support::logger("gamelink::project_motor_racing");
  return *logger;
}

spdlog::logger& state_log() {
  static const auto logger = support::logger("gamelink::project_motor_racing::state");
  return *logger;
}

// Reads a record body item by item. The first failure moves the cursor to the end and is kept; every
// later read is skipped, so a record either reads whole or not at all.
class BodyReader {
 public:
  // Holds only a view, so the bytes must outlive the reader.
  explicit BodyReader(std::span<const std::byte> body) : body_(body) {}

  [[nodiscard]] const std::optional<std::string>& error() const { return error_; }

  // Numbers are copied with memcpy in host byte order; no byte swapping is done.
  void operator()(std::uint8_t& v) { number(v, "u8"); }
  void operator()(std::uint16_t& v) { number(v, "u16"); }
  void operator()(std::int32_t& v) { number(v, "i32"); }
  void operator()(std::uint32_t& v) { number(v, "u32"); }
  void operator()(float& v) { number(v, "f32"); }
  // Any nonzero byte reads as true; BodyWriter writes only 0 or 1.
  void operator()(bool& v) {
    std::uint8_t raw = 0;
    number(raw, "u8");
    v = raw != 0;
  }
  // Reads element by element, so a std::array<float, 3> takes 12 bytes with no count before it.
  template <class T, std::size_t N>
  void operator()(std::array<T, N>& values) {
    for (auto& value : values) {
      (*this)(value);
    }
  }
  // A 7-bit length prefix, then that many bytes, appended as lossy UTF-8. On any failure `text`
  // keeps its old content.
  void operator()(std::string& text) {
    const auto length = seven_bit_length();
    if (!length) {
      return;
    }
    // The length is checked before any pointer arithmetic. For example, a length of 10 with 4
    // bytes left fails as UnexpectedEof.
    if (*length > remaining()) {
      fail(" Failed to read string of length " + std::to_string(*length) + " at pos " + std::to_string(pos_) +
           ": failed to fill whole buffer (remaining: " + std::to_string(remaining()) + ")");
      return;
    }
    text.clear();
    support::append_lossy_utf8(text, {reinterpret_cast<const char*>(body_.data() + pos_), *length});
    pos_ += *length;
  }
  // A u8 count, then that many items.
  template <class T, class Visit>
  void list(std::vector<T>& items, Visit visit) {
    // The count is a single byte, so a list holds at most 255 items.
    std::uint8_t count = 0;
    (*this)(count);
    if (error_) {
      return;
    }
    // assign replaces every element, so items left in a reused scratch record from an earlier
    // datagram do not survive.
    items.assign(count, T{});
    for (auto& item : items) {
      visit(*this, item);
      if (error_) {
        return;
      }
    }
  }

 private:
  [[nodiscard]] std::size_t remaining() const { return body_.size() - pos_; }

  // Moving the cursor to the end makes remaining() zero, so any later read would fail even without
  // the error_ check.
  void fail(std::string text, bool invalid_data = false) {
    error_ = std::string("Custom { kind: ") + (invalid_data ? "InvalidData" : "UnexpectedEof") +
             ", error: \"" + text + "\" }";
    pos_ = body_.size();
  }

  template <class T>
  void number(T& value, const char* name) {
    // After the first error no read touches `value`, so the target keeps whatever it held before.
    if (error_) {
      return;
    }
    if (remaining() < sizeof(T)) {
      fail(std::string("Failed to read ") + name + " at pos " + std::to_string(pos_) +
           ": failed to fill whole buffer (remaining: " + std::to_string(remaining()) + ")");
      return;
    }
    std::memcpy(&value, body_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
  }

  // Little-endian base 128: the low 7 bits come first, and a set high bit means another byte
  // follows. For example, 0xAC 0x02 gives 0x2C | (2 << 7) = 44 + 256 = 300. A value needing more
  // than five bytes fails as InvalidData.
  std::optional<std::uint32_t> seven_bit_length() {
    std::uint64_t value = 0;
    for (int i = 0; i < 5; ++i) {
      std::uint8_t byte = 0;
      number(byte, "u8");
      if (error_) {
        return std::nullopt;
      }
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) {
        return static_cast<std::uint32_t>(value);
      }
    }
    fail("7-bit encoded int is too large", true);
    return std::nullopt;
  }

  std::span<const std::byte> body_;
  std::size_t pos_ = 0;
  std::optional<std::string> error_;
};

// Writes items the way BodyReader reads them.
class BodyWriter {
 public:
  // The encoded output; encode moves it out when done.
  std::vector<std::byte> bytes;

  // bool goes out as one byte, 0 or 1, to match the reader's u8. Every other arithmetic type is
  // memcpy'd in host order.
  template <class T>
  requires std::is_arithmetic_v<T>
  void operator()(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      bytes.push_back(std::byte{static_cast<unsigned char>(value ? 1 : 0)});
    } else {
      const auto at = bytes.size();
      bytes.resize(at + sizeof(T));
      std::memcpy(bytes.data() + at, &value, sizeof(T));
    }
  }
  template <class T, std::size_t N>
  void operator()(const std::array<T, N>& values) {
    for (const auto& value : values) {
      (*this)(value);
    }
  }
  // The length is emitted in 7-bit groups, low group first. For example, 300 gives 0xAC 0x02. The
  // do-while writes a single 0x00 for an empty string.
  void operator()(const std::string& text) {
    auto length = static_cast<std::uint32_t>(text.size());
    do {
      std::uint8_t byte = length & 0x7F;
      length >>= 7;
      if (length != 0) {
        byte |= 0x80;
      }
      (*this)(byte);
    } while (length != 0);
    for (char c : text) {
      bytes.push_back(static_cast<std::byte>(c));
    }
  }
  // A u8 count, then each item through `visit`, mirroring BodyReader::list.
  template <class T, class Visit>
  void list(const std::vector<T>& items, Visit visit) {
    (*this)(static_cast<std::uint8_t>(items.size()));
    for (const auto& item : items) {
      visit(*this, item);
    }
  }
};

// ---- Record layouts: one visit per record, shared by the decoder and the encoders.

template <class IO, class R>
void visit_race_info(IO& io, R& r) {
  // Lines follow the wire order. The three `ignored` floats are read and dropped; when encoding
  // they go out as 0 because the local starts at 0.
  for (auto& text : r.texts) {
    io(text);
  }
  float ignored = 0;
  io(ignored);
  io(r.value_1);
  io(r.value_2);
  io(ignored);
  io(ignored);
  io(r.flag);
  io(r.race_state);
  io(r.race_byte);
}

// Wire order. lap_progress and flags are read and dropped, and are written as 0 by the encoders.
template <class IO, class R>
void visit_participant(IO& io, R& r) {
  io(r.vehicle_id);
  io(r.is_player);
  io(r.vehicle_name);
  io(r.driver_name);
  io(r.livery_id);
  io(r.vehicle_class);
  io(r.race_pos);
  io(r.current_lap);
  io(r.current_lap_time);
  io(r.best_lap_time);
  float lap_progress = 0;
  io(lap_progress);
  io(r.current_sector);
  // List items are plain numbers, so each is handed straight to the reader or writer.
  const auto f32 = [](auto& inner, auto& value) { inner(value); };
  io.list(r.sector_times, f32);
  io.list(r.best_sector_times, f32);
  io(r.in_pits);
  io(r.session_finished);
  io(r.dq);
  std::uint32_t flags = 0;
  io(flags);
}

template <class IO, class W>
void visit_wheel(IO& io, W& w) {
  io(w.int_1);
  io(w.floats_a);
  io(w.vectors_a);
  io(w.floats_b);
  io(w.vector_b);
  io(w.floats_c);
}

// The vehicle id is read and dropped; the encoder writes 0 in its place.
template <class IO, class T>
void visit_telemetry(IO& io, T& t) {
  std::int32_t vehicle_id = 0;
  io(vehicle_id);
  // A u8 count of wheels, each laid out by visit_wheel.
  io.list(t.wheels, [](auto& inner, auto& wheel) { visit_wheel(inner, wheel); });
  io(t.chassis.vector_1);
  io(t.chassis.floats_a);
  io(t.chassis.vectors);
  io(t.chassis.floats_b);
  io(t.drivetrain.floats);
  io(t.drivetrain.flags);
  io.list(t.drivetrain.pairs, [](auto& inner, auto& pair) { inner(pair); });
  io.list(t.suspension.values, [](auto& inner, auto& value) { inner(value); });
  io(t.suspension.value);
  io(t.input.floats);
  io(t.input.gear);
  io(t.setup.floats);
  io(t.setup.bytes);
  io(t.general.vector);
  io(t.general.floats);
  io(t.general.abs);
  io(t.constant.vectors);
  io(t.constant.floats);
  io(t.constant.bytes);
  io(t.constant.flag);
}

// Reads the version, warns on standard error when it is not `expected`, then the record into `record`
// (a reused scratch record: a complete read writes every field). False when it could not be read whole.
template <class Record, class Visit>
bool read_record(Record& record, std::span<const std::byte> body, std::uint16_t expected, const char* name,
                 const char* log_prefix, Visit visit) {
  // The version comes first, ahead of the fields laid out by the visit.
  BodyReader reader(body);
  std::uint16_t version = 0;
  reader(version);
  // A mismatch only warns; the body is still read in this code's layout.
  if (!reader.error() && version != expected) {
    std::fprintf(stderr, "Warning: Expected %s version %u, got %u\n", name, static_cast<unsigned>(expected),
                 static_cast<unsigned>(version));
  }
  // Runs even when the version read failed; the reader then skips every item, so the error from
  // the version read is the one kept.
  visit(reader, record);
  if (reader.error()) {
    // The record may be partly overwritten here, but the caller does not swap it in.
    state_log().error("{}{}", log_prefix, *reader.error());
    return false;
  }
  return true;
}

// Frame: type byte, u16 version, body. receive_pmr_update strips the type byte and read_record
// reads the version, so encoded output decodes through the same path.
template <class Record, class Visit>
std::vector<std::byte> encode(PmrPacketType type, std::uint16_t version, const Record& record, Visit visit) {
  BodyWriter writer;
  writer(static_cast<std::uint8_t>(type));
  writer(version);
  visit(writer, record);
  return std::move(writer.bytes);
}

// True only when every slot of the ring is filled and each magnitude is within kFreezeTolerance of
// the first slot's. Signs are ignored, so 0.5, -0.5, 0.5 counts as frozen. An empty slot or a NaN
// makes it false, because a comparison with NaN is false and the negation then returns.
bool frozen(const PmrFreezeRing& ring) {
  if (!ring.slots[0]) {
    return false;
  }
  const float first = std::fabs(*ring.slots[0]);
  for (const auto& slot : ring.slots) {
    if (!slot || !(std::fabs(std::fabs(*slot) - first) < kFreezeTolerance)) {
      return false;
    }
  }
  return true;
}

// ---- Settings lines

struct Attribute {
  std::string key;
  std::string value;
};

// The same six characters as isspace in the C locale.
bool is_pmr_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// key="value" pairs separated by white space; nothing when the text has another shape.
std::optional<std::vector<Attribute>> parse_attributes(std::string_view text) {
  // For example, ` name="A" value="2" ` gives two attributes, and empty or all-blank text gives an
  // empty vector. The key runs to the first '=', so `a b="x"` fails. The value ends at the next
  // '"' and is not entity-decoded. `a="1"b="2"` fails because a blank must follow each closing
  // quote.
  std::vector<Attribute> attributes;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && is_pmr_space(text[i])) {
      ++i;
    }
    if (i == text.size()) {
      return attributes;
    }
    const auto equals = text.find('=', i);
    if (equals == std::string_view::npos || equals + 1 >= text.size() || text[equals + 1] != '"') {
      return std::nullopt;
    }
    const auto key = text.substr(i, equals - i);
    if (key.empty() || std::any_of(key.begin(), key.end(), is_pmr_space)) {
      return std::nullopt;
    }
    const auto close = text.find('"', equals + 2);
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    attributes.push_back({std::string(key), std::string(text.substr(equals + 2, close - equals - 2))});
    i = close + 1;
    if (i < text.size() && !is_pmr_space(text[i])) {
      return std::nullopt;
    }
  }
}

}  // namespace

// ---- Records

void decode_pmr_packet(PmrState& state, PmrPacketType type, std::span<const std::byte> body) {
  // Checked before every datagram, whatever its type. While the last values in the ring stay
  // equal, the published telemetry is reset to its defaults.
  if (frozen(state.freeze)) {
    state.telemetry = PmrVehicleTelemetry{};
  }
  // Records are read into scratch records and swapped in whole: the part replaced goes back to the
  // scratch, so its lists and texts keep their memory for the next datagram.
  switch (type) {
    case PmrPacketType::RaceInfo: {
      // One scratch record per thread, kept across calls. After a swap it holds the previous
      // state's record, whose buffers the next read reuses.
      thread_local PmrRaceInfo record;
      if (read_record(record, body, 1, "RaceInfo",
                      "race_info: ", [](auto& io, auto& r) { visit_race_info(io, r); })) {
        // Any race_state other than 1 or 2 is stored as 0.
        if (record.race_state != 1 && record.race_state != 2) {
          record.race_state = 0;
        }
        std::swap(state.race_info, record);
      }
      break;
    }
    case PmrPacketType::ParticipantRaceState: {
      thread_local PmrParticipant record;
      if (read_record(record, body, 1, "ParticipantRaceState",
                      "part_state: ", [](auto& io, auto& r) { visit_participant(io, r); })) {
        std::swap(state.participant, record);
      }
      break;
    }
    case PmrPacketType::VehicleTelemetry: {
      thread_local PmrVehicleTelemetry record;
      if (read_record(record, body, 2, "VehicleTelemetry",
                      "telemetry: ", [](auto& io, auto& r) { visit_telemetry(io, r); })) {
        // Each decoded telemetry record adds one value to the ring. `next` goes 0, 1, … and wraps
        // back to 0 after the last slot, so the ring holds the most recent values.
        state.freeze.slots[state.freeze.next] = record.drivetrain.floats[0];
        state.freeze.next = static_cast<std::uint8_t>((state.freeze.next + 1) % state.freeze.slots.size());
        std::swap(state.telemetry, record);
      }
      break;
    }
  }
}

std::vector<std::byte> encode_pmr_race_info(const PmrRaceInfo& record, std::uint16_t version) {
  return encode(PmrPacketType::RaceInfo, version, record, [](auto& io, const auto& r) {
    // The visits take mutable references, so each encode works on a copy of the whole record.
    auto copy = r;  // the visit also names the ignored values
    visit_race_info(io, copy);
  });
}

std::vector<std::byte> encode_pmr_participant(const PmrParticipant& record, std::uint16_t version) {
  return encode(PmrPacketType::ParticipantRaceState, version, record, [](auto& io, const auto& r) {
    auto copy = r;
    visit_participant(io, copy);
  });
}

std::vector<std::byte> encode_pmr_telemetry(const PmrVehicleTelemetry& record, std::uint16_t version) {
  return encode(PmrPacketType::VehicleTelemetry, version, record, [](auto& io, const auto& r) {
    auto copy = r;
    visit_telemetry(io, copy);
  });
}

// ---- Settings file

std::string PmrValidationError::text() const {
  // For example, MissingField with field "port" gives "MissingField: port".
  return (kind == PmrValidationErrorKind::MissingField ? "MissingField: " : "InvalidFormat: ") + field;
}

std::string PmrSettingsError::text() const {
  switch (kind) {
    case PmrSettingsErrorKind::MissingDocumentsFolder:
      return "Missing documents Folder";
    case PmrSettingsErrorKind::InvalidPath:
      return "Invalid Path";
    case PmrSettingsErrorKind::IoError:
      return "IoError " + io_error;
    case PmrSettingsErrorKind::ValidationError:
      return "ValidationError " + validation.text();
  }
  // Reached only when kind holds a value outside the listed enumerators.
  return {};
}

support::Result<std::filesystem::path, PmrSettingsError> pmr_settings_path(
    const std::optional<std::filesystem::path>& documents) {
  const auto folder = documents_folder(documents);
  if (!folder) {
    return support::fail(PmrSettingsError{PmrSettingsErrorKind::MissingDocumentsFolder});
  }
  return *folder / std::filesystem::path(kSettingsPath);
}

// Rewrites the text line by line, setting the enabled and frequency params, and collects every
// name/value pair. It then validates four params from what it collected.
support::Result<PmrSettingsEdit, PmrValidationError> edit_pmr_settings(std::string_view text) {
  std::map<std::string, std::string, std::less<>> params;
  std::string out;
  out.reserve(text.size() + 16);
  bool changed = false;
  std::size_t start = 0;
  // Walks one line at a time. "a\nb" gives "a" and then the last line "b". "a\n" stops after "a"
  // because start reaches the size with no newline left. Empty text yields no lines and an empty
  // output.
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last && start == text.size()) {
      break;  // the text ended with a line feed: no further line
    }
    auto piece = text.substr(start, last ? text.size() - start : end - start);
    // A carriage return belongs to the line ending, not to the line.
    const bool crlf = !piece.empty() && piece.back() == '\r';
    if (crlf) {
      piece.remove_suffix(1);
    }
    // Only these four blanks are trimmed, because the carriage return was already taken off.
    const auto first = piece.find_first_not_of(" \t\f\v");
    const auto trimmed_end = piece.find_last_not_of(" \t\f\v");
    const auto trimmed =
        first == std::string_view::npos ? std::string_view{} : piece.substr(first, trimmed_end - first + 1);
    std::optional<std::vector<Attribute>> attributes;
    // The length of at least 8 keeps "<param" and "/>" from overlapping. "<param/>" gives an empty
    // attribute list and is copied unchanged.
    if (trimmed.starts_with("<param") && trimmed.ends_with("/>") && trimmed.size() >= 8) {
      attributes = parse_attributes(trimmed.substr(6, trimmed.size() - 8));
    }
    // A recognised line is rebuilt from its parts. Indentation is kept, attributes are joined by
    // single spaces with none before "/>", and anything after "/>" is dropped. Such lines can
    // differ from the input even when no value changed.
    if (attributes && !attributes->empty()) {
      const auto find = [&](std::string_view key) -> Attribute* {
        for (auto& attribute : *attributes) {
          if (attribute.key == key) {
            return &attribute;
          }
        }
        return nullptr;
      };
      Attribute* name = find("name");
      Attribute* value = find("value");
      if (name != nullptr && value != nullptr) {
        // Only these two params are changed; host and port are only read.
        if (name->value == kEnabledParam && value->value != kEnabledValue) {
          value->value = kEnabledValue;
          changed = true;
        } else if (name->value == kFrequencyParam && value->value != kFrequencyValue) {
          value->value = kFrequencyValue;
          changed = true;
        }
        // Stores the value after any edit, so validation sees what will be written. A repeated
        // name keeps its last line's value.
        params[name->value] = value->value;
      }
      out.append(piece.substr(0, first));
      out += "<param";
      for (const auto& attribute : *attributes) {
        out += ' ' + attribute.key + "=\"" + attribute.value + '"';
      }
      out += "/>";
    } else {
      // Lines that are not single-line param elements are copied byte for byte.
      out.append(piece);
    }
    if (crlf) {
      out += '\r';
    }
    if (!last) {
      out += '\n';
    }
    if (last) {
      break;
    }
    start = end + 1;
  }

  using Kind = PmrValidationErrorKind;
  // Checks run in the order enabled, host, port, send_rate, and the first missing or invalid one
  // is returned. The error field names are not the param names.
  const auto get = [&](std::string_view name) -> const std::string* {
    const auto found = params.find(name);
    return found == params.end() ? nullptr : &found->second;
  };
  PmrSettingsEdit edit;
  const auto* enabled = get(kEnabledParam);
  if (enabled == nullptr) {
    return support::fail(PmrValidationError{Kind::MissingField, "enabled"});
  }
  // The limits passed here match the widths of the casts when the settings are built below.
  const auto enabled_value = parse_plus_decimal(*enabled, 255);
  if (!enabled_value) {
    return support::fail(PmrValidationError{Kind::InvalidFormat, "enabled"});
  }
  const auto* host = get(kHostParam);
  if (host == nullptr) {
    return support::fail(PmrValidationError{Kind::MissingField, "ip"});
  }
  const auto host_value = platform::IpAddress::parse_v4(*host);
  if (!host_value) {
    return support::fail(PmrValidationError{Kind::InvalidFormat, "ip"});
  }
  const auto* port = get(kPortParam);
  if (port == nullptr) {
    return support::fail(PmrValidationError{Kind::MissingField, "port"});
  }
  const auto port_value = parse_plus_decimal(*port, 65535);
  if (!port_value) {
    return support::fail(PmrValidationError{Kind::InvalidFormat, "port"});
  }
  const auto* rate = get(kFrequencyParam);
  if (rate == nullptr) {
    return support::fail(PmrValidationError{Kind::MissingField, "send_rate"});
  }
  const auto rate_value = parse_plus_decimal(*rate, 255);
  if (!rate_value) {
    return support::fail(PmrValidationError{Kind::InvalidFormat, "send_rate"});
  }
  edit.settings = {static_cast<std::uint8_t>(*enabled_value), *host_value,
                   static_cast<std::uint16_t>(*port_value), static_cast<std::uint8_t>(*rate_value)};
  // With no change, `rewritten` stays empty and the file is left exactly as read, even though some
  // rebuilt lines could differ in spacing.
  if (changed) {
    edit.rewritten = std::move(out);
  }
  return edit;
}

support::Result<void, PmrSettingsError> write_pmr_settings(
    std::string_view text, const std::optional<std::filesystem::path>& documents) {
  auto path = pmr_settings_path(documents);
  if (!path) {
    return support::fail(path.error());
  }
  auto written = write_game_settings(*path, text);
  if (!written) {
    return support::fail(PmrSettingsError{PmrSettingsErrorKind::IoError, written.error()});
  }
  return {};
}

support::Result<PmrUdpSettings, PmrSettingsError> prepare_pmr_settings(
    const std::optional<std::filesystem::path>& documents) {
  auto path = pmr_settings_path(documents);
  if (!path) {
    return support::fail(path.error());
  }
  auto content = read_game_settings(*path);
  if (!content) {
    return support::fail(PmrSettingsError{PmrSettingsErrorKind::IoError, std::move(content.error())});
  }
  auto edit = edit_pmr_settings(*content);
  if (!edit) {
    // The validation error goes in the third field; the io_error text stays empty.
    return support::fail(PmrSettingsError{PmrSettingsErrorKind::ValidationError, {}, edit.error()});
  }
  // The file is written only when the edit changed a value.
  if (edit->rewritten) {
    auto written = write_pmr_settings(*edit->rewritten, documents);
    if (!written) {
      return support::fail(written.error());
    }
  }
  return edit->settings;
}

// ---- Client

PmrClient::PmrClient(PmrClient&& other) noexcept
    : socket_(std::exchange(other.socket_, std::nullopt)),
      state_(std::move(other.state_)),
      timeouts_(other.timeouts_),
      received_(other.received_) {}

// If this client still owns a socket, that socket is about to be replaced, so the drop is logged
// as the destructor would.
PmrClient& PmrClient::operator=(PmrClient&& other) noexcept {
  if (this != &other) {
    if (socket_) {
      pmr_log().debug("PMR Client Dropped");
    }
    socket_ = std::exchange(other.socket_, std::nullopt);
    state_ = std::move(other.state_);
    timeouts_ = other.timeouts_;
    received_ = other.received_;
  }
  return *this;
}

// A moved-from client has no socket and logs nothing.
PmrClient::~PmrClient() {
  if (socket_) {
    pmr_log().debug("PMR Client Dropped");
  }
}

std::optional<PmrClient> try_connect_pmr(const WaitBudget& budget, const UdpReaderOptions& options) {
  auto settings = prepare_pmr_settings(options.documents);
  if (!settings) {
    return std::nullopt;
  }
  // The endpoint is chosen by the ports config for this game, given the file's host and port.
  auto address =
      options.ports_config().endpoint_for(UdpGame::ProjectMotorRacing, settings->host, settings->port);
  const bool multicast = settings->host.is_multicast_v4();
  // Both checks are needed: the file names a group, and the endpoint chosen from it is still a
  // group address.
  if (multicast && address.ip.is_multicast_v4()) {
    // A group address cannot be bound everywhere (Windows refuses it): bind the port on every
    // interface and receive the group through the membership.
    address.ip = platform::IpAddress::v4_any();
  }
  auto socket = platform::UdpSocket::bind(address);
  if (!socket) {
    return std::nullopt;
  }
  // The group joined is the file's host, not the bound address.
  if (multicast) {
    auto joined = socket->join_multicast_v4(settings->host);
    if (!joined) {
      std::fprintf(stderr, "Error joining multicast: %s\n", joined.error().text().c_str());
      return std::nullopt;
    }
  }
  PmrClient client(std::move(*socket));
  std::array<std::byte, kPmrReceiveBuffer> buffer;
  while (true) {
    // A game in its menus sends telemetry but no RaceInfo: the budget ends this wait, not a gap.
    if (budget.ended()) {
      return std::nullopt;
    }
    auto received =
        client.socket_->receive_from(buffer, receive_wait(budget, kPmrReadTimeout), budget.stop_token());
    if (!received) {
      return std::nullopt;
    }
    // Empty datagrams and other type bytes are skipped. The loop ends only on a datagram whose
    // type byte is 0, a failed receive, or the end of the budget.
    if (received->size > 0 && buffer[0] == std::byte{0}) {
      return client;
    }
  }
}

support::Result<PmrClient, WaitEnd> connect_pmr(std::chrono::nanoseconds retry_interval,
                                                const WaitBudget& budget, const UdpReaderOptions& options) {
  // Repeats whole attempts, each rereading the settings file and binding a new socket, with
  // retry_interval between attempts. The result is the first client or the budget's end reason.
  while (true) {
    if (auto end = budget.ended()) {
      return support::fail(*end);
    }
    if (auto client = try_connect_pmr(budget, options)) {
      return std::move(*client);
    }
    if (auto end = budget.sleep(retry_interval)) {
      return support::fail(*end);
    }
  }
}

support::Result<void, std::string> receive_pmr_update(PmrClient& client, const WaitBudget& budget) {
  // Only the datagram's own bytes are decoded: the buffer needs no clearing.
  std::array<std::byte, kPmrReceiveBuffer> buffer;
  auto received =
      client.socket_->receive_from(buffer, receive_wait(budget, kPmrReadTimeout), budget.stop_token());
  if (received) {
    if (received->size == 0) {
      return {};  // no type byte: nothing to decode
    }
    const auto type = static_cast<std::uint8_t>(buffer[0]);
    // Only type bytes 0 to 2 are cast to PmrPacketType.
    if (type > 2) {
      return support::fail("Invalid packet type int: " + std::to_string(type));
    }
    // Any decodable datagram marks the client as having received data and resets the consecutive
    // timeout count.
    client.received_ = true;
    client.timeouts_ = 0;
    decode_pmr_packet(*client.state_, static_cast<PmrPacketType>(type),
                      std::span<const std::byte>(buffer).subspan(1, received->size - 1));
    return {};
  }
  const auto& error = received.error();
  switch (error.kind) {
    // Before the first datagram, a timeout fails at once. After that, the first kPmrSilentTimeouts
    // consecutive timeouts return success, and the next one fails. The count is not reset by that
    // failure.
    case platform::SocketErrorKind::TimedOut:
      if (!client.received_) {
        return support::fail("TIMEOUT uninit: " + error.debug());
      }
      if (client.timeouts_ < kPmrSilentTimeouts) {
        ++client.timeouts_;
        return {};
      }
      pmr_log().error("TIMEOUT");
      return support::fail("TIMEOUT: " + error.debug());
    case platform::SocketErrorKind::WouldBlock:
      pmr_log().error("PMR would block");
      return support::fail("WOUDLD BLOCK: " + error.debug());
    case platform::SocketErrorKind::Stopped:
      return support::fail(error.text());  // the caller's own stop: not a socket fault
    default:
      pmr_log().error("Socket error: {}", error.text());
      return support::fail("SOCKET ERROR: " + error.debug());
  }
}

support::Result<PmrState, std::string> receive_pmr_packet(PmrClient& client, const WaitBudget& budget) {
  if (auto updated = receive_pmr_update(client, budget); !updated) {
    return support::fail(std::move(updated.error()));
  }
  // Returns a copy of the state as it stands after this update.
  return *client.state_;
}

}  // namespace gamelink
