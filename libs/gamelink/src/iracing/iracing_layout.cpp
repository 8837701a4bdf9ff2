// The iRacing mapping's layouts as data: one row per field of the header and of a variable header,
// used both to copy (the reader) and to write (the fake game and tests).
#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>

#include "gamelink/cp1252.hpp"
#include "gamelink/iracing.hpp"

namespace gamelink {

namespace {

using In = std::span<const std::byte>;
using Out = std::span<std::byte>;

// Callers pass fixed-extent spans; every row lies inside them (checked by the tables' tests).
template <class T>
T load(In bytes, std::size_t offset) {
  // Copies through memcpy rather than a cast, so an offset that is not aligned for T is still read
  // correctly and no aliasing rule is broken; the value comes out in the host's byte order.
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

template <class T>
void store(Out bytes, std::size_t offset, const T& value) {
  // Mirror of load: writes the value's bytes in host byte order, so a record written and then
  // copied back returns the same value.
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// A signed 32-bit field.
template <class R>
struct I32 {
  // Each row pairs a member of R with its byte offset; read and write use that one offset, so a
  // record written and copied back round-trips field by field.
  std::int32_t R::*member;
  std::size_t offset;
  void read(In bytes, R& record) const { record.*member = load<std::int32_t>(bytes, offset); }
  void write(const R& record, Out bytes) const { store(bytes, offset, record.*member); }
};

// Element i of a 32-bit array at offset + stride * i (the buffer descriptors).
template <class R, std::size_t N>
struct I32Strided {
  // Element i sits at offset + stride * i: with offset 48 and stride 16, element 2 is at 80. The
  // same loop serves reading and writing.
  std::array<std::int32_t, N> R::*member;
  std::size_t offset;
  std::size_t stride;
  void read(In bytes, R& record) const {
    for (std::size_t i = 0; i < N; ++i) {
      (record.*member)[i] = load<std::int32_t>(bytes, offset + stride * i);
    }
  }
  void write(const R& record, Out bytes) const {
    for (std::size_t i = 0; i < N; ++i) {
      store(bytes, offset + stride * i, (record.*member)[i]);
    }
  }
};

// A one-byte flag: non-zero is true.
template <class R>
struct Flag8 {
  bool R::*member;
  std::size_t offset;
  // Any non-zero byte reads as true, but write stores exactly 1 or 0, so a byte of 7 reads true
  // and is written back as 1.
  void read(In bytes, R& record) const { record.*member = load<std::uint8_t>(bytes, offset) != 0; }
  void write(const R& record, Out bytes) const {
    store(bytes, offset, static_cast<std::uint8_t>(record.*member ? 1 : 0));
  }
};

// A NUL-terminated Windows-1252 text of `size` bytes.
template <class R>
struct Text {
  std::string R::*member;
  std::size_t offset;
  std::size_t size;
  // decode_cp1252 stops at the first NUL, so bytes after it are ignored; a field with no NUL
  // decodes all `size` bytes.
  void read(In bytes, R& record) const { record.*member = decode_cp1252(bytes.subspan(offset, size)); }
  void write(const R& record, Out bytes) const {
    const auto& text = record.*member;
    // At most size - 1 bytes are copied after the whole field is zeroed, so the last byte stays
    // NUL: with size 32, a 40-byte text keeps its first 31 bytes.
    const std::size_t n = std::min(text.size(), size - 1);
    std::memset(bytes.data() + offset, 0, size);
    std::memcpy(bytes.data() + offset, text.data(), n);
  }
};

// Offsets run from 0 to 36 in steps of 4, and the descriptor arrays start at 48 with a 16-byte
// stride. read_fields and write_fields visit these rows in this order.
constexpr auto kHeaderFields = std::tuple{
    I32<IracingHeader>{&IracingHeader::version, 0},
    I32<IracingHeader>{&IracingHeader::status, 4},
    I32<IracingHeader>{&IracingHeader::tick_rate, 8},
    I32<IracingHeader>{&IracingHeader::session_info_update, 12},
    I32<IracingHeader>{&IracingHeader::session_info_length, 16},
    I32<IracingHeader>{&IracingHeader::session_info_offset, 20},
    I32<IracingHeader>{&IracingHeader::var_count, 24},
    I32<IracingHeader>{&IracingHeader::var_header_offset, 28},
    I32<IracingHeader>{&IracingHeader::buffer_count, 32},
    I32<IracingHeader>{&IracingHeader::line_length, 36},
    // 40, 44 reserved; descriptor i at 48 + 16i: tick count, line offset, 8 reserved bytes.
    I32Strided<IracingHeader, kIracingMaxBuffers>{&IracingHeader::tick_counts, 48, 16},
    I32Strided<IracingHeader, kIracingMaxBuffers>{&IracingHeader::line_offsets, 52, 16},
};

// The flag is one byte at 12; bytes 13 to 15 are in no row, so they are neither read nor written.
// The three texts start at 16, 48 and 112.
constexpr auto kVarHeaderFields = std::tuple{
    I32<IracingVarHeader>{&IracingVarHeader::type, 0},
    I32<IracingVarHeader>{&IracingVarHeader::offset, 4},
    I32<IracingVarHeader>{&IracingVarHeader::count, 8},
    Flag8<IracingVarHeader>{&IracingVarHeader::count_as_time, 12},
    Text<IracingVarHeader>{&IracingVarHeader::name, 16, kIracingVarNameBytes},
    Text<IracingVarHeader>{&IracingVarHeader::description, 48, kIracingVarDescriptionBytes},
    Text<IracingVarHeader>{&IracingVarHeader::unit, 112, kIracingVarUnitBytes},
};

template <class Table, class R>
void read_fields(const Table& table, In bytes, R& record) {
  // The rows have different types, hence a tuple; the fold calls read on each row in turn.
  // write_fields below does the same for write.
  std::apply([&](const auto&... field) { (field.read(bytes, record), ...); }, table);
}

template <class Table, class R>
void write_fields(const Table& table, const R& record, Out bytes) {
  std::apply([&](const auto&... field) { (field.write(record, bytes), ...); }, table);
}

// Whether [offset, offset + length) lies inside `size` bytes (negative values never do).
bool inside(std::int64_t offset, std::int64_t length, std::size_t size) {
  // Checking offset <= size first means size - offset cannot wrap, and comparing length against
  // that remainder avoids computing offset + length. Example: with size 100, offset 90 and length
  // 10 is inside, but length 11 is not.
  return offset >= 0 && length >= 0 && static_cast<std::uint64_t>(offset) <= size &&
         static_cast<std::uint64_t>(length) <= size - static_cast<std::uint64_t>(offset);
}

IracingLayoutError outside(std::string_view what, std::int64_t offset, std::int64_t length,
                           std::size_t size) {
  return {"read iRacing " + std::string(what) + " (offset " + std::to_string(offset) + ", " +
          std::to_string(length) + " bytes): outside the " + std::to_string(size) + "-byte mapping"};
}

std::size_t buffers_in_use(const IracingHeader& header) {
  // A count below 2, including zero or a negative one, means one buffer. A larger count is capped
  // at kIracingMaxBuffers, so indexing tick_counts and line_offsets stays inside their arrays.
  if (header.buffer_count < 2) {
    return 1;
  }
  return std::min<std::size_t>(static_cast<std::size_t>(header.buffer_count), kIracingMaxBuffers);
}

}  // namespace

IracingNames iracing_names(std::string_view prefix) {
  const std::string base = "Local\\" + std::string(prefix);
  return {base + "IRSDKMemMapFileName", base + "IRSDKDataValidEvent"};
}

std::size_t iracing_element_size(IracingVarType type) {
  // Char and Bool take 1 byte, Int, BitField and Float take 4, and Double takes 8. A value outside
  // these cases falls through to 1 below.
  switch (type) {
    case IracingVarType::Char:
    case IracingVarType::Bool:
      return 1;
    case IracingVarType::Int:
    case IracingVarType::BitField:
    case IracingVarType::Float:
      return 4;
    case IracingVarType::Double:
      return 8;
  }
  return 1;
}

IracingHeader copy_iracing_header(IracingHeaderBytes bytes) {
  IracingHeader header;
  read_fields(kHeaderFields, bytes, header);
  return header;
}

IracingVarHeader copy_iracing_var_header(IracingVarHeaderBytes bytes) {
  IracingVarHeader header;
  read_fields(kVarHeaderFields, bytes, header);
  return header;
}

void write_iracing_header(const IracingHeader& header, std::span<std::byte, kIracingHeaderSize> bytes) {
  write_fields(kHeaderFields, header, bytes);
}

void write_iracing_var_header(const IracingVarHeader& header,
                              std::span<std::byte, kIracingVarHeaderSize> bytes) {
  write_fields(kVarHeaderFields, header, bytes);
}

std::optional<IracingLayoutError> check_iracing_layout(const IracingHeader& header,
                                                       std::size_t mapping_size) {
  // The checks run in order, and only the first range that fails is reported.
  if (mapping_size < kIracingHeaderSize) {
    return outside("header", 0, kIracingHeaderSize, mapping_size);
  }
  // The count times the row size is computed in 64 bits, so a large var_count cannot overflow
  // before it is compared with the mapping.
  const std::int64_t table_bytes = std::int64_t{header.var_count} * std::int64_t{kIracingVarHeaderSize};
  if (!inside(header.var_header_offset, table_bytes, mapping_size)) {
    return outside("variable headers", header.var_header_offset, table_bytes, mapping_size);
  }
  if (!inside(header.session_info_offset, header.session_info_length, mapping_size)) {
    return outside("session text", header.session_info_offset, header.session_info_length, mapping_size);
  }
  // Only the buffers in use are checked, the same ones newest_iracing_buffer chooses among.
  for (std::size_t i = 0; i < buffers_in_use(header); ++i) {
    if (!inside(header.line_offsets[i], header.line_length, mapping_size)) {
      return outside("data line " + std::to_string(i), header.line_offsets[i], header.line_length,
                     mapping_size);
    }
  }
  return std::nullopt;
}

IracingVarTable iracing_var_table(std::span<const std::byte> rows) {
  IracingVarTable table;
  // Whole rows only: bytes after the last full row are ignored.
  for (std::size_t at = 0; at + kIracingVarHeaderSize <= rows.size(); at += kIracingVarHeaderSize) {
    const auto row = copy_iracing_var_header(rows.subspan(at).first<kIracingVarHeaderSize>());
    // A row whose type is outside the enum's range is skipped rather than reported.
    if (row.type < 0 || row.type > static_cast<std::int32_t>(IracingVarType::Double)) {
      continue;
    }
    IracingVar var{static_cast<IracingVarType>(row.type),
                   row.offset,
                   row.count,
                   row.count_as_time,
                   row.name,
                   row.description,
                   row.unit};
    // If two rows share a name, the later row replaces the earlier one.
    table.insert_or_assign(row.name, std::move(var));
  }
  return table;
}

support::Result<IracingVarTable, IracingLayoutError> build_iracing_var_table(
    std::span<const std::byte> mapping, const IracingHeader& header) {
  const std::int64_t table_bytes = std::int64_t{header.var_count} * std::int64_t{kIracingVarHeaderSize};
  // This applies the same bounds as check_iracing_layout to an in-memory copy of the mapping, so
  // the subspan below cannot leave it.
  if (!inside(header.var_header_offset, table_bytes, mapping.size())) {
    return support::fail(outside("variable headers", header.var_header_offset, table_bytes, mapping.size()));
  }
  return iracing_var_table(mapping.subspan(static_cast<std::size_t>(header.var_header_offset),
                                           static_cast<std::size_t>(table_bytes)));
}

std::size_t newest_iracing_buffer(const IracingHeader& header) {
  // Strict > keeps the lowest index on a tie: tick counts {10, 12, 12} give buffer 1.
  std::size_t newest = 0;
  for (std::size_t i = 1; i < buffers_in_use(header); ++i) {
    if (header.tick_counts[i] > header.tick_counts[newest]) {
      newest = i;
    }
  }
  return newest;
}

support::Result<std::string, IracingLayoutError> iracing_session_text(std::span<const std::byte> mapping,
                                                                      const IracingHeader& header) {
  // The range is checked against the span before any bytes are taken; the text ends at its first
  // NUL.
  if (!inside(header.session_info_offset, header.session_info_length, mapping.size())) {
    return support::fail(
        outside("session text", header.session_info_offset, header.session_info_length, mapping.size()));
  }
  return decode_cp1252(mapping.subspan(static_cast<std::size_t>(header.session_info_offset),
                                       static_cast<std::size_t>(header.session_info_length)));
}

const IracingVar* find_iracing_var(const IracingSample& sample, std::string_view name) {
  // A sample without a variable table finds no variable, the same as a name that is absent.
  if (!sample.variables) {
    return nullptr;
  }
  const auto found = sample.variables->find(name);
  return found == sample.variables->end() ? nullptr : &found->second;
}

std::optional<std::span<const std::byte>> iracing_first_element(const IracingSample& sample,
                                                                const IracingVar& var) {
  // The whole array (count elements of this type) must lie inside the line, yet only the first
  // element's bytes are returned. For example, a Float with count 4 at offset 100 needs bytes 100
  // to 115 and yields bytes 100 to 103.
  const auto size = static_cast<std::int64_t>(iracing_element_size(var.type));
  // Counts come from the game's 32-bit fields, so count x 8 cannot overflow.
  if (var.count < 1 || var.count > std::numeric_limits<std::int32_t>::max() ||
      !inside(var.offset, var.count * size, sample.line.size())) {
    return std::nullopt;
  }
  return std::span<const std::byte>(sample.line)
      .subspan(static_cast<std::size_t>(var.offset), static_cast<std::size_t>(size));
}

std::optional<double> read_var_f64(const IracingSample& sample, std::string_view name) {
  const auto* var = find_iracing_var(sample, name);
  // Both Float and Double are accepted, and a Float is widened to double; any other type gives no
  // value.
  if (var == nullptr || (var->type != IracingVarType::Float && var->type != IracingVarType::Double)) {
    return std::nullopt;
  }
  const auto bytes = iracing_first_element(sample, *var);
  if (!bytes) {
    return std::nullopt;
  }
  if (var->type == IracingVarType::Float) {
    return static_cast<double>(load<float>(*bytes, 0));
  }
  return load<double>(*bytes, 0);
}

std::optional<float> read_var_float(const IracingSample& sample, std::string_view name) {
  const auto* var = find_iracing_var(sample, name);
  // Only Float is accepted, so a Double variable gives no value instead of being narrowed.
  if (var == nullptr || var->type != IracingVarType::Float) {
    return std::nullopt;
  }
  const auto bytes = iracing_first_element(sample, *var);
  if (!bytes) {
    return std::nullopt;
  }
  return load<float>(*bytes, 0);
}

}  // namespace gamelink
