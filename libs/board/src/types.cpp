/*
 * Converts between the board's wire bytes, enum values and display names. Pipeline, source and
 * filter enums each have one table, which three templates scan linearly, so a new table entry
 * becomes known for byte decoding, name parsing and printing at once. The wire code of an entry is
 * its enum value cast to a byte. Board types have their own switches instead of a table, and the
 * two switches do not map codes the same way.
 */
#include "board/types.hpp"

#include <utility>

namespace board {
namespace {

// Lookups are linear, so entry order does not matter except that the first match wins if a value
// or name appears twice.
constexpr std::pair<PipelineId, const char*> kPipelineNames[] = {
    {PipelineId::HeadsetLeft, "HeadsetLeft"}, {PipelineId::HeadsetRight, "HeadsetRight"},
    {PipelineId::Actuator1, "Actuator1"},     {PipelineId::Actuator2, "Actuator2"},
    {PipelineId::Actuator3, "Actuator3"},     {PipelineId::Actuator4, "Actuator4"},
    {PipelineId::Actuator5, "Actuator5"},     {PipelineId::Actuator6, "Actuator6"},
    {PipelineId::Actuator7, "Actuator7"},     {PipelineId::Actuator8, "Actuator8"},
    {PipelineId::Actuator9, "Actuator9"},     {PipelineId::Actuator10, "Actuator10"},
    {PipelineId::Actuator11, "Actuator11"},   {PipelineId::Actuator12, "Actuator12"},
};

constexpr std::pair<SourceId, const char*> kSourceNames[] = {
    {SourceId::UsbCh0, "UsbCh0"},
    {SourceId::UsbCh1, "UsbCh1"},
    {SourceId::UsbCh2, "UsbCh2"},
    {SourceId::UsbCh3, "UsbCh3"},
    {SourceId::UsbCh4, "UsbCh4"},
    {SourceId::UsbCh5, "UsbCh5"},
    {SourceId::UsbCh6, "UsbCh6"},
    {SourceId::UsbCh7, "UsbCh7"},
    {SourceId::LeftAnalogInput, "LeftAnalogInput"},
    {SourceId::RightAnalogInput, "RightAnalogInput"},
};

constexpr std::pair<FilterType, const char*> kFilterNames[] = {
    {FilterType::Lowpass, "Lowpass"}, {FilterType::Bandpass, "Bandpass"}, {FilterType::Highpass, "Highpass"},
    {FilterType::Allpass, "Allpass"}, {FilterType::Headset, "Headset"},
};

// Compares each enum value, cast to uint8_t, with the byte. A byte with no entry gives nullopt,
// which decode_pipeline turns into a Decode error.
template <class E, std::size_t N>
std::optional<E> from_byte(const std::pair<E, const char*> (&table)[N], std::uint8_t byte) {
  for (const auto& [value, name] : table) {
    if (static_cast<std::uint8_t>(value) == byte) {
      return value;
    }
  }
  return std::nullopt;
}

// The match is exact and case-sensitive; for example "actuator1" finds nothing.
template <class E, std::size_t N>
std::optional<E> from_name(const std::pair<E, const char*> (&table)[N], std::string_view text) {
  for (const auto& [value, name] : table) {
    if (text == name) {
      return value;
    }
  }
  return std::nullopt;
}

// A value absent from the table gives an empty string, not a null pointer.
template <class E, std::size_t N>
const char* name_of(const std::pair<E, const char*> (&table)[N], E value) {
  for (const auto& [entry, name] : table) {
    if (entry == value) {
      return name;
    }
  }
  return "";
}

}  // namespace

// Only codes 6 and 7 are known; every other code gives Unknown.
BoardType board_type_from_code(std::uint8_t code) {
  switch (code) {
    case 6:
      return BoardType::XQT1;
    case 7:
      return BoardType::QVX2;
    default:
      return BoardType::Unknown;
  }
}

// QVX2 has 12 pipelines; every other type, Unknown included, has 14.
int pipeline_count(BoardType type) {
  return type == BoardType::QVX2 ? 12 : 14;
}

// Unlike board_type_from_code, any code other than 0 and 6 is named QVX2. For example, 9 gives
// "QVX2" here while board_type_from_code(9) gives Unknown.
const char* board_type_name(std::uint8_t code) {
  switch (code) {
    case 0:
      return "Unknown";
    case 6:
      return "XQT1";
    default:
      return "QVX2";
  }
}

// Prints the parts as dotted decimals; for example major 1, minor 2, build 30 gives "1.2.30".
std::string to_string(const FirmwareVersion& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.build);
}

// An empty version prints as an empty string.
std::string to_string(const std::optional<FirmwareVersion>& version) {
  return version ? to_string(*version) : std::string();
}

std::optional<PipelineId> pipeline_id_from_byte(std::uint8_t byte) {
  return from_byte(kPipelineNames, byte);
}
std::optional<SourceId> source_id_from_byte(std::uint8_t byte) {
  return from_byte(kSourceNames, byte);
}
std::optional<FilterType> filter_type_from_byte(std::uint8_t byte) {
  return from_byte(kFilterNames, byte);
}

std::optional<PipelineId> pipeline_id_from_name(std::string_view name) {
  return from_name(kPipelineNames, name);
}
std::optional<SourceId> source_id_from_name(std::string_view name) {
  return from_name(kSourceNames, name);
}
std::optional<FilterType> filter_type_from_name(std::string_view name) {
  return from_name(kFilterNames, name);
}

const char* to_string(PipelineId id) {
  return name_of(kPipelineNames, id);
}
const char* to_string(SourceId id) {
  return name_of(kSourceNames, id);
}
const char* to_string(FilterType type) {
  return name_of(kFilterNames, type);
}

}  // namespace board
