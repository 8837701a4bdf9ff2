#pragma once
// Field tables of the UDP games' fixed layouts: one row per field (record member, packet, offset), used
// both to decode a datagram and to encode one (fake games and tests), so each offset is stated once.
// Reads past the datagram give zero bytes: a short datagram never reads out of bounds.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <tuple>
#include <vector>

namespace gamelink::udp_detail {

// Copies sizeof(T) bytes at `offset`; bytes past the datagram are zeros.
template <class T>
T load(std::span<const std::byte> datagram, std::size_t offset) {
  std::array<std::byte, sizeof(T)> raw{};
  if (offset < datagram.size()) {
    std::memcpy(raw.data(), datagram.data() + offset, std::min(sizeof(T), datagram.size() - offset));
  }
  T value;
  std::memcpy(&value, raw.data(), sizeof(T));
  return value;
}

// Writes sizeof(T) bytes at `offset`, growing `out` with zeros as needed.
template <class T>
void store(std::vector<std::byte>& out, std::size_t offset, const T& value) {
  if (out.size() < offset + sizeof(T)) {
    out.resize(offset + sizeof(T));
  }
  std::memcpy(out.data() + offset, &value, sizeof(T));
}

// A value (or a fixed array of them) stored as it is sent, little-endian.
template <class R, class M>
struct Field {
  M R::*member;
  std::uint8_t packet;
  std::size_t offset;
};

template <class R, class M>
constexpr Field<R, M> field(M R::*member, std::uint8_t packet, std::size_t offset) {
  return {member, packet, offset};
}

// Reads every field of `packet` from `datagram`; `shift` moves the fields of a per-car entry.
template <class Table, class R>
void read_fields(const Table& table, std::uint8_t packet, std::span<const std::byte> datagram, R& record,
                 std::size_t shift = 0) {
  std::apply(
      [&](const auto&... f) {
        ((f.packet == packet
              ? (void)(record.*(f.member) = load<std::remove_cvref_t<decltype(record.*(f.member))>>(
                           datagram, f.offset + shift))
              : (void)0),
         ...);
      },
      table);
}

template <class Table, class R>
void write_fields(const Table& table, std::uint8_t packet, const R& record, std::vector<std::byte>& out,
                  std::size_t shift = 0) {
  std::apply(
      [&](const auto&... f) {
        ((f.packet == packet ? store(out, f.offset + shift, record.*(f.member)) : (void)0), ...);
      },
      table);
}

}  // namespace gamelink::udp_detail
