/*
 * Reads, checks and writes the TOML file that gives each UDP game an optional IP and port, and
 * holds the parsed result for the process. parse_ports_toml checks UTF-8, parses the TOML and then
 * reads one entry per game key through read_entry, read_ip, read_port and read_error_text, and
 * each failure becomes a one-line message. write_ports_toml writes the reverse form, so an empty
 * value goes out as "auto" and comes back empty. PortsConfig::load creates a default file when
 * needed, reads and parses it, and stores the entries under entries_mutex_. endpoint_for fills in
 * whatever an entry leaves empty from the caller's defaults.
 */
#include "gamelink/ports.hpp"

#include <charconv>
#include <sstream>
#include <system_error>

#include <toml++/toml.h>

#include "support/atomic_file.hpp"
#include "support/file_read.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace gamelink {

namespace {

// Position i holds the key of the UdpGame whose value is i. It is also the index into
// config.entries, and the order in which keys are checked on read and tables are written.
constexpr std::array<std::string_view, kUdpGameCount> kTableKeys = {"assetto_corsa", "project_motor_racing",
                                                                    "f1_24", "f1_25"};
// Used both when an ip or port has the wrong TOML type and when an integer port is out of range.
constexpr std::string_view kUntagged = "data did not match any variant of untagged enum Helper";
constexpr std::string_view kExpectedEntry = "expected struct UdpConnectionConfig";

using Error = std::string;

// "line 3, column 8: " for a node that came from the file.
std::string located(const toml::node& node, std::string_view message) {
  const auto& begin = node.source().begin;
  if (begin.line == 0) {
    return std::string(message);
  }
  return "line " + std::to_string(begin.line) + ", column " + std::to_string(begin.column) + ": " +
         std::string(message);
}

// How a value is named in "invalid type" texts.
std::string describe(const toml::node& node) {
  std::ostringstream out;
  if (const auto* text = node.as_string()) {
    out << "string \"" << text->get() << "\"";
  } else if (const auto* integer = node.as_integer()) {
    out << "integer `" << integer->get() << "`";
  } else if (const auto* number = node.as_floating_point()) {
    out << "floating point `" << number->get() << "`";
  } else if (const auto* flag = node.as_boolean()) {
    out << "boolean `" << (flag->get() ? "true" : "false") << "`";
  } else if (node.is_table()) {
    out << "map";
  } else if (node.is_array()) {
    out << "sequence";
  } else {
    // The only node kinds left at this point are the date and time types.
    out << "date-time";
  }
  return out.str();
}

// An optional "+" and decimal digits for 0 to 65535, with the integer parser's failure texts.
support::Result<std::uint16_t, std::string_view> parse_port_text(std::string_view text) {
  if (text.empty()) {
    return support::fail(std::string_view("cannot parse integer from empty string"));
  }
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) {
      return support::fail(std::string_view("invalid digit found in string"));
    }
  }
  std::uint32_t value = 0;
  // Every character is checked before any digit is added up, so "99999x" fails as an invalid digit
  // and not as too large.
  for (char c : text) {
    if (c < '0' || c > '9') {
      return support::fail(std::string_view("invalid digit found in string"));
    }
  }
  for (char c : text) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // The check runs after each digit and stops at the first value over 65535, so the uint32 never
    // overflows; "65536" fails on its last digit.
    if (value > 65535) {
      return support::fail(std::string_view("number too large to fit in target type"));
    }
  }
  return static_cast<std::uint16_t>(value);
}

// For example, the text "abc" with the digit failure gives "expected 'auto' or a valid value, got
// 'abc': invalid digit found in string".
std::string bad_value(std::string_view text, std::string_view cause) {
  return "expected 'auto' or a valid value, got '" + std::string(text) + "': " + std::string(cause);
}

support::Result<std::optional<platform::IpAddress>, Error> read_ip(const toml::node& node) {
  const auto* text = node.as_string();
  if (text == nullptr) {
    return support::fail(located(node, kUntagged));
  }
  // "auto" gives an empty optional, and endpoint_for later replaces it with the caller's default
  // IP.
  if (text->get() == "auto") {
    return std::optional<platform::IpAddress>{};
  }
  auto address = platform::IpAddress::parse(text->get());
  if (!address) {
    return support::fail(located(node, bad_value(text->get(), "invalid IP address syntax")));
  }
  return address;
}

support::Result<std::optional<std::uint16_t>, Error> read_port(const toml::node& node) {
  if (const auto* integer = node.as_integer()) {
    const auto value = integer->get();
    // An integer such as 70000 or -1 gets the same text as a value of the wrong type, not a range
    // message.
    if (value < 0 || value > 65535) {
      return support::fail(located(node, kUntagged));
    }
    return std::optional<std::uint16_t>(static_cast<std::uint16_t>(value));
  }
  const auto* text = node.as_string();
  if (text == nullptr) {
    return support::fail(located(node, kUntagged));
  }
  if (text->get() == "auto") {
    return std::optional<std::uint16_t>{};
  }
  auto port = parse_port_text(text->get());
  if (!port) {
    return support::fail(located(node, bad_value(text->get(), port.error())));
  }
  return std::optional<std::uint16_t>(*port);
}

// The error field has to be a string when it is present; any other kind is named through describe
// in the message.
support::Result<std::optional<std::string>, Error> read_error_text(const toml::node& node) {
  const auto* text = node.as_string();
  if (text == nullptr) {
    return support::fail(located(node, "invalid type: " + describe(node) + ", expected a string"));
  }
  return std::optional<std::string>(text->get());
}

// One entry, given as a table (ip, port, optional error; other keys ignored) or as an array (its first
// three elements in field order).
support::Result<UdpConnectionConfig, Error> read_entry(const toml::node& node) {
  const toml::node* ip = nullptr;
  const toml::node* port = nullptr;
  const toml::node* error = nullptr;
  if (const auto* table = node.as_table()) {
    ip = table->get("ip");
    port = table->get("port");
    error = table->get("error");
    if (ip == nullptr) {
      return support::fail(located(node, "missing field `ip`"));
    }
    if (port == nullptr) {
      return support::fail(located(node, "missing field `port`"));
    }
  } else if (const auto* array = node.as_array()) {
    // Two elements give "invalid length 2, ..." with kExpectedEntry. Elements past the third are
    // ignored, and in array form the error element is required.
    if (array->size() < 3) {
      return support::fail(located(node, "invalid length " + std::to_string(array->size()) + ", " +
                                             std::string(kExpectedEntry) + " with 3 elements"));
    }
    ip = array->get(0);
    port = array->get(1);
    error = array->get(2);
  } else {
    return support::fail(
        located(node, "invalid type: " + describe(node) + ", " + std::string(kExpectedEntry)));
  }
  UdpConnectionConfig entry;
  // Fields are read in the order ip, port, error, and the first failure is returned as it is, so
  // only one problem is reported per entry.
  auto ip_value = read_ip(*ip);
  if (!ip_value) {
    return support::fail(std::move(ip_value.error()));
  }
  entry.ip = *ip_value;
  auto port_value = read_port(*port);
  if (!port_value) {
    return support::fail(std::move(port_value.error()));
  }
  entry.port = *port_value;
  // Only the table form can omit error; when it is absent, entry.error keeps its default value.
  if (error != nullptr) {
    auto text = read_error_text(*error);
    if (!text) {
      return support::fail(std::move(text.error()));
    }
    entry.error = std::move(*text);
  }
  return entry;
}

// The standard library's UTF-8 error texts ("invalid utf-8 sequence of 1 bytes from index 5",
// "incomplete utf-8 byte sequence from index 5").
std::optional<std::string> utf8_error(std::string_view bytes) {
  const auto error = support::find_utf8_error(bytes);
  if (!error) {
    return std::nullopt;
  }
  // A missing error_length means the bytes end partway through a sequence, not that they hold a
  // bad byte.
  if (!error->error_length) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(error->valid_up_to);
  }
  return "invalid utf-8 sequence of " + std::to_string(*error->error_length) + " bytes from index " +
         std::to_string(error->valid_up_to);
}

// Quotes text as a TOML basic string. For example, a"b with a tab becomes "a\"b\t", with the
// surrounding quotes included.
std::string basic_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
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
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

spdlog::logger& ports_log() {
  // The logger is created on the first call and then shared by every later log line in this file.
  static const auto logger = support::logger("gamelink::ports");
  return *logger;
}

}  // namespace

std::string_view table_key(UdpGame game) {
  // The enum value is used directly as an index, so it has to be below kUdpGameCount.
  return kTableKeys[static_cast<std::size_t>(game)];
}

support::Result<UdpSimPortConfig, std::string> parse_ports_toml(std::string_view bytes) {
  // Invalid UTF-8 is caught before the TOML parser sees the bytes, so such input always gets the
  // utf-8 message, with its byte index.
  if (auto bad = utf8_error(bytes)) {
    return support::fail(std::move(*bad));
  }
  toml::table document;
  try {
    document = toml::parse(bytes);
  } catch (const toml::parse_error& error) {
    const auto& begin = error.source().begin;
    return support::fail("TOML parse error at line " + std::to_string(begin.line) + ", column " +
                         std::to_string(begin.column) + ": " + std::string(error.description()));
  }
  // Every key is checked for presence before any entry is read, so a missing table is reported
  // ahead of a bad value in an earlier one.
  for (const auto key : kTableKeys) {
    if (!document.contains(key)) {
      return support::fail("missing field `" + std::string(key) + "`");
    }
  }
  UdpSimPortConfig config;
  for (std::size_t i = 0; i < kUdpGameCount; ++i) {
    // get cannot return null here, because the loop above has already confirmed each key.
    auto entry = read_entry(*document.get(kTableKeys[i]));
    if (!entry) {
      return support::fail(std::move(entry.error()));
    }
    config.entries[i] = std::move(*entry);
  }
  return config;
}

std::string write_ports_toml(const UdpSimPortConfig& config) {
  std::string out;
  for (std::size_t i = 0; i < kUdpGameCount; ++i) {
    const auto& entry = config.entries[i];
    // A blank line separates consecutive tables; none comes before the first or after the last.
    if (i > 0) {
      out += '\n';
    }
    out += "[" + std::string(kTableKeys[i]) + "]\n";
    // An empty ip or port is written as the string "auto", which read_ip and read_port turn back
    // into an empty value. A set port is written as a bare integer.
    out += "ip = " + (entry.ip ? basic_string(entry.ip->to_string()) : std::string("\"auto\"")) + "\n";
    out += "port = " + (entry.port ? std::to_string(*entry.port) : std::string("\"auto\"")) + "\n";
    if (entry.error) {
      out += "error = " + basic_string(*entry.error) + "\n";
    }
  }
  return out;
}

void PortsConfig::init(const std::filesystem::path& path) {
  // gate_ is shared with endpoint_for, so load runs at most once per PortsConfig, however many
  // times init is called.
  std::call_once(gate_, [&] { load(path); });
}

void PortsConfig::load(const std::filesystem::path& path) {
  {
    std::unique_lock lock(path_mutex_);
    // path_ is set before the file is touched, so path() reports it even when the read or the
    // parse fails afterwards.
    path_ = path;
  }
  // The entries lock is held for the rest of load, so endpoint_for readers wait for the final
  // entries instead of seeing a partial state.
  std::unique_lock entries_lock(entries_mutex_);
  std::error_code missing;
  (void)std::filesystem::status(path, missing);
  // Any error from status leads to the default text being written. The write result is ignored,
  // and any failure shows up in the read that follows.
  if (missing) {
    // The folder is not created here; a failed write shows as the failed read below.
    (void)support::write_file_atomically(path, kDefaultPortsToml);
  }
  std::string bytes;
  {
    std::shared_lock lock(path_mutex_);
    // A FIFO, device or endless file in its place is refused unread and left as it is.
    auto read = support::read_regular_file(*path_);
    if (!read) {
      ports_log().error("UDPSimPortConfig_FS failed read");
      // After a failed read or parse, every game falls back to a default-constructed entry.
      entries_ = {};
      return;
    }
    bytes = std::move(*read);
  }
  auto parsed = parse_ports_toml(bytes);
  if (!parsed) {
    ports_log().error("UDPSimPortConfig Deserialization failed: {}", parsed.error());
    entries_ = {};
    return;
  }
  entries_ = std::move(*parsed);
}

platform::SocketAddress PortsConfig::endpoint_for(UdpGame game, const platform::IpAddress& default_ip,
                                                  std::uint16_t default_port) {
  // The empty call waits while an init on another thread is still loading. If endpoint_for runs
  // first, it takes the once flag, and a later init never loads.
  std::call_once(gate_, [] {});
  UdpConnectionConfig entry;
  {
    std::shared_lock lock(entries_mutex_);
    entry = entries_.entry(game);
  }
  // The IP and port fall back independently, so an entry with only a port still uses default_ip.
  return platform::SocketAddress{entry.ip.value_or(default_ip), entry.port.value_or(default_port)};
}

std::optional<std::filesystem::path> PortsConfig::path() const {
  std::shared_lock lock(path_mutex_);
  return path_;
}

PortsConfig& process_ports_config() {
  // A single instance is created on the first call and shared by the whole process.
  static PortsConfig config;
  return config;
}

}  // namespace gamelink
