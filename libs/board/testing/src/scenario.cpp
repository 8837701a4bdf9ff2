/*
 * Turns a JSON scenario text into a Scenario: a BoardModel built from the defaults of its board
 * type with each listed field overridden, plus a list of faults and an optional record path.
 * parse_scenario drives the work, and each helper in the anonymous namespace checks one JSON
 * value. A helper returns either the converted field or an error naming the offending key, and
 * RT_TRY passes that error straight up, so the first bad key stops the parse. Unknown keys are
 * errors at the root, in pipelines and in faults, so a misspelt key never passes silently.
 */
#include "board/testing/scenario.hpp"

#include <nlohmann/json.hpp>

#include "support/json_reader.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

namespace board::testing {
namespace {

using nlohmann::json;
using Error = std::string;

// Accepts only JSON numbers held as unsigned integers no larger than max, then narrows them to T,
// so max must fit in T. Negative numbers, fractions, texts and booleans all fail with the same
// message. For example, 300 with max 0xFF gives "expected a whole number from 0 to 255".
template <class T>
support::Result<T, Error> unsigned_value(const json& value, std::string_view key, std::uint64_t max) {
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max) {
    return support::fail("key '" + std::string(key) + "': expected a whole number from 0 to " +
                         std::to_string(max));
  }
  return static_cast<T>(value.get<std::uint64_t>());
}

support::Result<FirmwareVersion, Error> version_value(const json& value, std::string_view key) {
  const auto fail = [&] {
    return support::fail("key '" + std::string(key) + "': expected a version text like 1.2.3");
  };
  if (!value.is_string()) {
    return fail();
  }
  const auto text = value.get<std::string>();
  std::uint8_t parts[3] = {};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    unsigned number = 0;
    const auto [next, ec] = std::from_chars(at, end, number);
    if (ec != std::errc{} || number > 255 || (i < 2 && (next == end || *next != '.'))) {
      return fail();
    }
    parts[i] = static_cast<std::uint8_t>(number);
    // Steps over the dot after each of the first two parts; after the third part, at stays on the
    // first unparsed character so the check below can reject trailing text.
    at = i < 2 ? next + 1 : next;
  }
  if (at != end) {
    return fail();
  }
  return FirmwareVersion{parts[0], parts[1], parts[2]};
}

// A JSON null means the version is absent and yields an empty optional; any other value must be a
// valid version text.
support::Result<std::optional<FirmwareVersion>, Error> optional_version(const json& value,
                                                                        std::string_view key) {
  if (value.is_null()) {
    return std::optional<FirmwareVersion>{};
  }
  auto version = version_value(value, key);
  if (!version) {
    return support::fail(version.error());
  }
  return std::optional<FirmwareVersion>(*version);
}

// Reads N bytes from exactly 2N hexadecimal digits, two per byte in text order and in either case;
// for N = 8, "0011AABBccddeeff" gives 00 11 AA BB CC DD EE FF.
template <std::size_t N>
support::Result<std::array<std::uint8_t, N>, Error> hex_bytes(const json& value, std::string_view key) {
  const auto fail = [&] {
    return support::fail("key '" + std::string(key) + "': expected " + std::to_string(N * 2) +
                         " hexadecimal digits");
  };
  if (!value.is_string() || value.get<std::string>().size() != N * 2) {
    return fail();
  }
  const auto text = value.get<std::string>();
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) {
    const auto [next, ec] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, bytes[i], 16);
    // Each pair must be consumed whole, so a pair whose second character is not a hex digit fails
    // instead of being read as a single digit.
    if (ec != std::errc{} || next != text.data() + 2 * i + 2) {
      return fail();
    }
  }
  return bytes;
}

std::wstring widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

// Evaluates expr once and returns its error from the enclosing function on failure, otherwise
// moves the value into a new local var; since it declares var and var_result, each use needs its
// own scope.
#define RT_TRY(var, expr)                       \
  auto var##_result = (expr);                   \
  if (!var##_result) {                          \
    return support::fail(var##_result.error()); \
  }                                             \
  auto var = std::move(*var##_result)

// Starts from a default PipelineConfig, so absent keys keep their defaults; error keys read like
// pipelines[2].min_freq so a failure points at the entry.
support::Result<PipelineConfig, Error> pipeline_value(const json& value, std::size_t index) {
  const std::string where = "pipelines[" + std::to_string(index) + "]";
  if (!value.is_object()) {
    return support::fail("key '" + where + "': expected an object");
  }
  PipelineConfig config;
  for (const auto& [key, item] : value.items()) {
    const std::string name = where + "." + key;
    // The three names share one check: a value that is not a JSON text is still looked up, and any
    // failed lookup reports an unknown name rather than a type error.
    if (key == "pipeline_id" || key == "source_id" || key == "filter_type") {
      const auto text = item.is_string() ? item.get<std::string>() : std::string();
      bool known = false;
      if (key == "pipeline_id") {
        if (auto id = pipeline_id_from_name(text)) {
          config.pipeline_id = *id;
          known = true;
        }
      } else if (key == "source_id") {
        if (auto id = source_id_from_name(text)) {
          config.source_id = *id;
          known = true;
        }
      } else if (auto type = filter_type_from_name(text)) {
        config.filter_type = *type;
        known = true;
      }
      if (!known) {
        return support::fail("key '" + name + "': unknown name");
      }
    } else if (key == "intensity") {
      RT_TRY(n, unsigned_value<std::uint8_t>(item, name, 0xFF));
      config.intensity = n;
    } else if (key == "min_freq") {
      RT_TRY(n, unsigned_value<std::uint16_t>(item, name, 0xFFFF));
      config.min_freq = n;
    } else if (key == "max_freq") {
      RT_TRY(n, unsigned_value<std::uint16_t>(item, name, 0xFFFF));
      config.max_freq = n;
    } else if (key == "am_freq") {
      RT_TRY(n, unsigned_value<std::uint16_t>(item, name, 0xFFFF));
      config.am_freq = n;
    } else if (key == "is_am_enable") {
      if (!item.is_boolean()) {
        return support::fail("key '" + name + "': expected true or false");
      }
      config.is_am_enable = item.get<bool>();
    } else if (key == "hash_code") {
      if (!item.is_array() || item.size() != 4) {
        return support::fail("key '" + name + "': expected four bytes");
      }
      for (std::size_t i = 0; i < 4; ++i) {
        RT_TRY(b, unsigned_value<std::uint8_t>(item[i], name, 0xFF));
        config.hash_code[i] = b;
      }
    } else {
      return support::fail("key '" + name + "' is unknown");
    }
  }
  return config;
}

// Only kind is required; every other Fault field keeps its default when its key is absent.
support::Result<Fault, Error> fault_value(const json& value, std::size_t index) {
  const std::string where = "faults[" + std::to_string(index) + "]";
  if (!value.is_object() || !value.contains("kind")) {
    return support::fail("key '" + where + "': expected an object with a 'kind'");
  }
  Fault fault;
  for (const auto& [key, item] : value.items()) {
    const std::string name = where + "." + key;
    if (key == "kind") {
      const auto kind = item.is_string() ? fault_kind_from_name(item.get<std::string>()) : std::nullopt;
      if (!kind) {
        return support::fail("key '" + name + "': unknown fault kind");
      }
      fault.kind = *kind;
    } else if (key == "command") {
      RT_TRY(n, unsigned_value<std::uint8_t>(item, name, 0xFF));
      fault.command = n;
    } else if (key == "skip") {
      RT_TRY(n, unsigned_value<int>(item, name, 1'000'000));
      fault.skip = n;
    } else if (key == "times") {
      // times takes either the text "always", stored as kAlways, or a count up to 1,000,000; any
      // other text fails in unsigned_value.
      if (item.is_string() && item.get<std::string>() == "always") {
        fault.times = kAlways;
      } else {
        RT_TRY(n, unsigned_value<int>(item, name, 1'000'000));
        fault.times = n;
      }
    } else if (key == "reply_id") {
      RT_TRY(n, unsigned_value<std::uint8_t>(item, name, 0xFF));
      fault.reply_id = n;
    } else if (key == "bytes") {
      if (!item.is_array() || item.size() > kReportSize) {
        return support::fail("key '" + name + "': expected up to 64 bytes");
      }
      for (const auto& b : item) {
        RT_TRY(byte, unsigned_value<std::uint8_t>(b, name, 0xFF));
        fault.bytes.push_back(byte);
      }
    } else if (key == "reads") {
      RT_TRY(n, unsigned_value<int>(item, name, 1'000));
      fault.reads = n;
    } else if (key == "status") {
      RT_TRY(n, unsigned_value<std::uint32_t>(item, name, 0xFFFFFFFF));
      fault.status = n;
    } else if (key == "duration_ms") {
      RT_TRY(n, unsigned_value<std::uint32_t>(item, name, 0xFFFFFFFF));
      fault.duration = std::chrono::milliseconds{n};
    } else {
      return support::fail("key '" + name + "' is unknown");
    }
  }
  return fault;
}

}  // namespace

// The first failing key ends parsing, so a partly filled Scenario is never returned.
support::Result<Scenario, std::string> parse_scenario(std::string_view json_text) {
  // Depth is checked on the raw text before it is parsed, so overly nested input is refused
  // without being built.
  if (!support::json::nesting_within(json_text)) {
    return support::fail("nested deeper than " + std::to_string(support::json::kMaxNestingDepth) + " levels");
  }
  // With exceptions disabled, malformed text yields a discarded value and is reported with the
  // same error as a valid root that is not an object.
  const json root = json::parse(json_text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) {
    return support::fail(std::string("expected a JSON object"));
  }
  Scenario scenario;
  std::uint8_t type = 7;
  // board_type is read before the loop because default_board replaces the whole model, and the
  // loop cannot be relied on to visit this key first; without the key, type 7 defaults are used.
  if (root.contains("board_type")) {
    RT_TRY(n, unsigned_value<std::uint8_t>(root["board_type"], "board_type", 0xFF));
    type = n;
  }
  scenario.board = default_board(type);
  BoardModel& board = scenario.board;
  for (const auto& [key, item] : root.items()) {
    if (key == "board_type") {
      continue;
    } else if (key == "present") {
      if (!item.is_boolean()) {
        return support::fail(std::string("key 'present': expected true or false"));
      }
      board.present = item.get<bool>();
    } else if (key == "vendor_id") {
      RT_TRY(n, unsigned_value<std::uint16_t>(item, key, 0xFFFF));
      board.vendor_id = n;
    } else if (key == "product_id") {
      RT_TRY(n, unsigned_value<std::uint16_t>(item, key, 0xFFFF));
      board.product_id = n;
    } else if (key == "path" || key == "usb_serial" || key == "record") {
      if (!item.is_string()) {
        return support::fail("key '" + key + "': expected a text");
      }
      if (key == "path") {
        board.path = item.get<std::string>();
      } else if (key == "usb_serial") {
        board.usb_serial = widen(item.get<std::string>());
      } else {
        scenario.record = std::filesystem::path(item.get<std::string>());
      }
    } else if (key == "board_uid") {
      RT_TRY(bytes, hex_bytes<16>(item, key));
      board.board_uid = bytes;
    } else if (key == "board_key") {
      RT_TRY(bytes, hex_bytes<8>(item, key));
      board.board_key = bytes;
    } else if (key == "mcu_main") {
      RT_TRY(v, version_value(item, key));
      board.versions.mcu_main = v;
    } else if (key == "bootloader") {
      RT_TRY(v, version_value(item, key));
      board.versions.bootloader = v;
    } else if (key == "mcu_backup") {
      RT_TRY(v, optional_version(item, key));
      board.versions.mcu_backup = v;
    } else if (key == "fpga") {
      RT_TRY(v, optional_version(item, key));
      board.versions.fpga = v;
    } else if (key == "pipelines") {
      if (!item.is_array()) {
        return support::fail(std::string("key 'pipelines': expected a list"));
      }
      // A pipelines list replaces the default pipelines rather than adding to them.
      board.pipelines.clear();
      for (std::size_t i = 0; i < item.size(); ++i) {
        RT_TRY(config, pipeline_value(item[i], i));
        board.pipelines.push_back(config);
      }
    } else if (key == "transfer_status") {
      RT_TRY(n, unsigned_value<std::uint32_t>(item, key, 0xFFFFFFFF));
      board.transfer_status = n;
    } else if (key == "restart_ms") {
      RT_TRY(n, unsigned_value<std::uint32_t>(item, key, 0xFFFFFFFF));
      board.restart_duration = std::chrono::milliseconds{n};
    } else if (key == "faults") {
      if (!item.is_array()) {
        return support::fail(std::string("key 'faults': expected a list"));
      }
      for (std::size_t i = 0; i < item.size(); ++i) {
        RT_TRY(fault, fault_value(item[i], i));
        scenario.faults.push_back(std::move(fault));
      }
    } else {
      return support::fail("key '" + key + "' is unknown");
    }
  }
  return scenario;
}

// Reads the whole file in binary mode, and prefixes both open and parse errors with "read scenario
// (<path>): ".
support::Result<Scenario, std::string> load_scenario(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return support::fail("read scenario (" + path.string() + "): cannot open the file");
  }
  std::stringstream text;
  text << in.rdbuf();
  auto scenario = parse_scenario(text.str());
  if (!scenario) {
    return support::fail("read scenario (" + path.string() + "): " + scenario.error());
  }
  return scenario;
}

}  // namespace board::testing
