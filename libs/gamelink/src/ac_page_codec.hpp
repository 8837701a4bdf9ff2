#pragma once
// Field kinds of the Assetto Corsa family's page tables. A table is a tuple of field descriptors; each
// descriptor knows its record member and page offset and can read it from a page (the copy) and write
// it back (fake games and tests), so a page's layout is stated once.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <tuple>

#include "gamelink/ac_pages.hpp"

namespace gamelink::ac_detail {

using In = std::span<const std::byte>;
using Out = std::span<std::byte>;

// Callers guarantee offset + sizeof(T) <= page.size() (the span extents and the tables' tests do).
template <class T>
T load(In page, std::size_t offset) {
  T value;
  std::memcpy(&value, page.data() + offset, sizeof(T));
  return value;
}

template <class T>
void store(Out page, std::size_t offset, const T& value) {
  std::memcpy(page.data() + offset, &value, sizeof(T));
}

std::string read_wide_text(In page, std::size_t offset, std::size_t units);
void write_wide_text(Out page, std::size_t offset, std::size_t units, std::string_view text);
std::string read_narrow_text(In page, std::size_t offset, std::size_t bytes);
void write_narrow_text(Out page, std::size_t offset, std::size_t bytes, std::string_view text);

// Field i of an array in the page sits at offset + stride * i (stride 0 for plain fields).

// A value copied as stored: a 32-bit integer or float, or an array of them.
template <class R, class M>
struct Plain {
  M R::*member;
  std::size_t offset;
  std::size_t stride = 0;
  void read(In page, R& record, std::size_t i = 0) const {
    record.*member = load<M>(page, offset + stride * i);
  }
  void write(const R& record, Out page, std::size_t i = 0) const {
    store(page, offset + stride * i, record.*member);
  }
};

// An integer flag of type Raw (32-bit or 8-bit): non-zero is true.
template <class R, class Raw>
struct Flag {
  bool R::*member;
  std::size_t offset;
  void read(In page, R& record, std::size_t = 0) const { record.*member = load<Raw>(page, offset) != 0; }
  void write(const R& record, Out page, std::size_t = 0) const {
    store(page, offset, static_cast<Raw>(record.*member ? 1 : 0));
  }
};

// A 32-bit enumeration kept as an 8-bit value: published lo..hi is stored plus `add`; anything else
// is stored as 0. Writing 0 publishes lo - 1 when `add` is set (the published "unknown").
template <class R>
struct Clamped {
  std::uint8_t R::*member;
  std::size_t offset;
  std::int32_t lo;
  std::int32_t hi;
  std::int32_t add = 0;
  void read(In page, R& record, std::size_t = 0) const {
    const auto value = load<std::int32_t>(page, offset);
    record.*member = (value >= lo && value <= hi) ? static_cast<std::uint8_t>(value + add) : 0;
  }
  void write(const R& record, Out page, std::size_t = 0) const {
    const std::int32_t stored = record.*member;
    const std::int32_t published = (stored == 0 && add != 0) ? lo - 1 : stored - add;
    store(page, offset, published);
  }
};

// A NUL-terminated UTF-16 text of `units` code units.
template <class R>
struct WideText {
  std::string R::*member;
  std::size_t offset;
  std::size_t units;
  void read(In page, R& record, std::size_t = 0) const {
    record.*member = read_wide_text(page, offset, units);
  }
  void write(const R& record, Out page, std::size_t = 0) const {
    write_wide_text(page, offset, units, record.*member);
  }
};

// A NUL-terminated 8-bit (UTF-8) text of `bytes` bytes.
template <class R>
struct NarrowText {
  std::string R::*member;
  std::size_t offset;
  std::size_t bytes;
  void read(In page, R& record, std::size_t = 0) const {
    record.*member = read_narrow_text(page, offset, bytes);
  }
  void write(const R& record, Out page, std::size_t = 0) const {
    write_narrow_text(page, offset, bytes, record.*member);
  }
};

// An ACC lap time: its text (15 units) and its milliseconds.
template <class R>
struct LapTime {
  AccLapTime R::*member;
  std::size_t text_offset;
  std::size_t ms_offset;
  void read(In page, R& record, std::size_t = 0) const {
    (record.*member).text = read_wide_text(page, text_offset, 15);
    (record.*member).ms = load<std::int32_t>(page, ms_offset);
  }
  void write(const R& record, Out page, std::size_t = 0) const {
    write_wide_text(page, text_offset, 15, (record.*member).text);
    store(page, ms_offset, (record.*member).ms);
  }
};

template <class R, class M>
constexpr Plain<R, M> plain(M R::*member, std::size_t offset, std::size_t stride = 0) {
  return {member, offset, stride};
}
template <class R>
constexpr Flag<R, std::int32_t> flag32(bool R::*member, std::size_t offset) {
  return {member, offset};
}
template <class R>
constexpr Flag<R, std::uint8_t> flag8(bool R::*member, std::size_t offset) {
  return {member, offset};
}
template <class R>
constexpr Clamped<R> clamped(std::uint8_t R::*member, std::size_t offset, std::int32_t lo, std::int32_t hi,
                             std::int32_t add = 0) {
  return {member, offset, lo, hi, add};
}
template <class R>
constexpr WideText<R> wide_text(std::string R::*member, std::size_t offset, std::size_t units) {
  return {member, offset, units};
}
template <class R>
constexpr NarrowText<R> narrow_text(std::string R::*member, std::size_t offset, std::size_t bytes) {
  return {member, offset, bytes};
}
template <class R>
constexpr LapTime<R> lap_time(AccLapTime R::*member, std::size_t text_offset, std::size_t ms_offset) {
  return {member, text_offset, ms_offset};
}

template <class Table, class R>
void read_fields(const Table& table, In page, R& record, std::size_t i = 0) {
  std::apply([&](const auto&... field) { (field.read(page, record, i), ...); }, table);
}

template <class Table, class R>
void write_fields(const Table& table, const R& record, Out page, std::size_t i = 0) {
  std::apply([&](const auto&... field) { (field.write(record, page, i), ...); }, table);
}

}  // namespace gamelink::ac_detail
