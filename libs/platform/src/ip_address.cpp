// Address texts: strict parsing and the canonical forms, shared by every backend.
#include <algorithm>
#include <charconv>
#include <vector>

#include "platform/udp_socket.hpp"

namespace platform {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Returns 0 to 15 for a hex digit in either case, and -1 for anything else, which callers treat as
// a refusal.
int hex_value(char c) {
  if (is_digit(c)) {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// One IPv6 group of 1 to 4 hex digits.
std::optional<std::uint16_t> parse_group(std::string_view text) {
  // Four digits at most keep the value within 0xFFFF, so the cast below loses nothing: "ffff"
  // gives 65535, while "10000" and "" are refused.
  if (text.empty() || text.size() > 4) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (char c : text) {
    const int digit = hex_value(c);
    if (digit < 0) {
      return std::nullopt;
    }
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<std::uint16_t>(value);
}

// Groups separated by ':' (no "::" inside); an IPv4 tail allowed when `allow_v4_tail`.
std::optional<std::vector<std::uint16_t>> parse_groups(std::string_view text, bool allow_v4_tail) {
  // Empty text gives no groups. This is the head or tail beside a "::" at either end: "::1" has an
  // empty head.
  std::vector<std::uint16_t> groups;
  if (text.empty()) {
    return groups;
  }
  std::size_t start = 0;
  while (true) {
    const auto colon = text.find(':', start);
    const auto piece =
        text.substr(start, colon == std::string_view::npos ? text.size() - start : colon - start);
    if (colon == std::string_view::npos && allow_v4_tail && piece.find('.') != std::string_view::npos) {
      const auto v4 = IpAddress::parse_v4(piece);
      if (!v4) {
        return std::nullopt;
      }
      const auto b = v4->bytes();
      groups.push_back(static_cast<std::uint16_t>((b[0] << 8) | b[1]));
      groups.push_back(static_cast<std::uint16_t>((b[2] << 8) | b[3]));
      return groups;
    }
    const auto group = parse_group(piece);
    if (!group) {
      return std::nullopt;
    }
    groups.push_back(*group);
    if (colon == std::string_view::npos) {
      return groups;
    }
    start = colon + 1;
  }
}

// Without "::" it needs exactly eight groups. With one "::" the head and tail are parsed apart and
// the gap is filled with zero groups.
std::optional<IpAddress> parse_v6(std::string_view text) {
  std::array<std::uint8_t, 16> bytes{};
  const auto gap = text.find("::");
  std::vector<std::uint16_t> groups;
  if (gap == std::string_view::npos) {
    auto all = parse_groups(text, true);
    if (!all || all->size() != 8) {
      return std::nullopt;
    }
    groups = std::move(*all);
  } else {
    // Searching from gap + 1 also catches ":::": for ":::" the gap is at 0 and a second "::" is
    // found at 1, so it is refused.
    if (text.find("::", gap + 1) != std::string_view::npos) {
      return std::nullopt;
    }
    auto head = parse_groups(text.substr(0, gap), false);
    auto tail = parse_groups(text.substr(gap + 2), true);
    // Seven at most, so "::" stands for at least one zero group. For "1::2" the head and tail are
    // one group each, and resize(7) puts six zeros between them.
    if (!head || !tail || head->size() + tail->size() > 7) {
      return std::nullopt;
    }
    groups = std::move(*head);
    groups.resize(8 - tail->size(), 0);
    groups.insert(groups.end(), tail->begin(), tail->end());
  }
  // Both branches leave exactly eight groups here, each split into its high byte and then its low
  // byte.
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
  }
  return IpAddress::v6(bytes);
}

}  // namespace

IpAddress IpAddress::v4(std::array<std::uint8_t, 4> bytes) {
  IpAddress address;
  std::copy(bytes.begin(), bytes.end(), address.bytes_.begin());
  return address;
}

IpAddress IpAddress::v6(std::array<std::uint8_t, 16> bytes) {
  IpAddress address;
  address.bytes_ = bytes;
  address.v6_ = true;
  return address;
}

// The dot test demands a dot after each of the first three pieces and none after the fourth, so
// "1.2.3" and "1.2.3.4.5" both fail. A piece has one to three digits and no leading zero, which
// refuses "01". That caps the value at 999 before the 255 check, which refuses "256".
std::optional<IpAddress> IpAddress::parse_v4(std::string_view text) {
  std::array<std::uint8_t, 4> bytes{};
  std::size_t start = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto dot = text.find('.', start);
    const bool last = i == 3;
    if (last != (dot == std::string_view::npos)) {
      return std::nullopt;
    }
    const auto piece = text.substr(start, last ? text.size() - start : dot - start);
    if (piece.empty() || piece.size() > 3 || !std::all_of(piece.begin(), piece.end(), is_digit) ||
        (piece.size() > 1 && piece[0] == '0')) {
      return std::nullopt;
    }
    unsigned value = 0;
    std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (value > 255) {
      return std::nullopt;
    }
    bytes[i] = static_cast<std::uint8_t>(value);
    // After the fourth piece dot is npos and start is never used again.
    start = dot + 1;
  }
  return v4(bytes);
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (text.find(':') != std::string_view::npos) {
    return parse_v6(text);
  }
  return parse_v4(text);
}

std::string IpAddress::to_string() const {
  if (!v6_) {
    return std::to_string(bytes_[0]) + "." + std::to_string(bytes_[1]) + "." + std::to_string(bytes_[2]) +
           "." + std::to_string(bytes_[3]);
  }
  std::array<std::uint16_t, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) {
    groups[i] = static_cast<std::uint16_t>((bytes_[2 * i] << 8) | bytes_[2 * i + 1]);
  }
  // RFC 5952: the longest run (first on a tie) of two or more zero groups becomes "::".
  std::size_t best_start = 8;
  // best_length starts at 1, so only a run of two or more zero groups can win. Because the
  // comparison is strict, the first of two equal runs is kept. best_start 8 means nothing is
  // compressed. Example: 2001:db8:0:0:1:0:0:1 becomes "2001:db8::1:0:0:1".
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) {
      ++j;
    }
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  // IPv4-mapped addresses keep their dotted tail.
  const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 &&
                      groups[4] == 0 && groups[5] == 0xFFFF;
  const std::size_t hex_groups = mapped ? 6 : 8;
  std::string text;
  char buffer[8];
  for (std::size_t i = 0; i < hex_groups; ++i) {
    if (i == best_start) {
      text += "::";
      // Jumps to the run's last group, so the loop's increment resumes right after the run.
      i += best_length - 1;
      continue;
    }
    // A colon goes only between groups, never straight after "::": for 1:0:0:2 the text is "1"
    // then "::" then "2".
    if (!text.empty() && text.back() != ':') {
      text += ':';
    }
    // Base 16 gives lowercase digits without leading zeros, at most four characters for a 16-bit
    // group, so the 8-byte buffer is enough.
    auto end = std::to_chars(buffer, buffer + sizeof buffer, groups[i], 16).ptr;
    text.append(buffer, end);
  }
  if (mapped) {
    text += ':' + IpAddress::v4({bytes_[12], bytes_[13], bytes_[14], bytes_[15]}).to_string();
  }
  return text;
}

// IPv6 addresses are bracketed so the port's colon stays apart from the address's own colons.
std::string SocketAddress::to_string() const {
  if (ip.is_v4()) {
    return ip.to_string() + ":" + std::to_string(port);
  }
  return "[" + ip.to_string() + "]:" + std::to_string(port);
}

std::string_view to_string(SocketErrorKind kind) {
  switch (kind) {
    case SocketErrorKind::TimedOut:
      return "TimedOut";
    case SocketErrorKind::ConnectionReset:
      return "ConnectionReset";
    case SocketErrorKind::WouldBlock:
      return "WouldBlock";
    case SocketErrorKind::Stopped:
      return "Stopped";
    case SocketErrorKind::Other:
      break;
  }
  return "Other";
}

// The message is put between quotes as it stands, with no escaping of quotes inside it.
std::string SocketError::debug() const {
  return "SocketError { kind: " + std::string(to_string(kind)) + ", code: " + std::to_string(code) +
         ", message: \"" + message + "\" }";
}

}  // namespace platform
