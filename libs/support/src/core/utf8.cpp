/*
 * Validates, decodes, encodes and repairs UTF-8, and converts between UTF-8, UTF-16 and native
 * path names. Every reader of bytes goes through sequence_at, which classifies one sequence at a
 * time under strict rules: no overlongs, no surrogates and nothing above U+10FFFF. Because of
 * this, find_utf8_error, append_lossy_utf8, next_code_point and utf8_to_utf16 all agree on what
 * counts as valid. Invalid input advances by the length sequence_at reports, so each broken prefix
 * counts as one error or one U+FFFD.
 */
#include "support/utf8.hpp"

namespace support {
namespace {

// The sequence starting at `at`: its well-formed length, or how many of its bytes fitted before it
// broke (`complete` false), or that the input ended inside it (`cut_off`).
struct Sequence {
  // At least 1 in every return, so callers stepping by it always make progress.
  std::size_t length = 0;
  bool complete = false;
  bool cut_off = false;
};

Sequence sequence_at(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    return {1, true, false};
  }
  std::size_t width = 0;
  // The second byte's range: narrower after E0 (no overlongs), ED (no surrogates), F0 (no overlongs)
  // and F4 (nothing above U+10FFFF).
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // C0 and C1 would only start overlong two-byte forms, and continuation bytes or F5–FF as leads
  // fall to the one-byte invalid case.
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3;
    lo = lead == 0xE0 ? 0xA0 : 0x80;
    hi = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4;
    lo = lead == 0xF0 ? 0x90 : 0x80;
    hi = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return {1, false, false};
  }
  for (std::size_t k = 1; k < width; ++k) {
    // The input ended first: "\xE2\x82" at the end gives {2, false, true}.
    if (at + k >= bytes.size()) {
      return {k, false, true};
    }
    const unsigned char c = byte(at + k);
    // The bad byte is not counted, so the next scan starts on it: "\xE2\x41" gives length 1, then
    // 'A' reads as ASCII; "\xE0\x9F" fails here as overlong.
    if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) {
      return {k, false, false};
    }
  }
  return {width, true, false};
}

}  // namespace

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto sequence = sequence_at(bytes, i);
    if (!sequence.complete) {
      // The second value is empty when the input ended inside the sequence, otherwise it is the
      // count of bytes before it broke.
      return Utf8Error{i, sequence.cut_off ? std::nullopt : std::optional<std::size_t>(sequence.length)};
    }
    i += sequence.length;
  }
  return std::nullopt;
}

void append_lossy_utf8(std::string& out, std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto sequence = sequence_at(bytes, i);
    if (sequence.complete) {
      out.append(bytes.substr(i, sequence.length));
    } else {
      // U+FFFD encoded in UTF-8, one per broken stretch.
      out += "\xEF\xBF\xBD";
    }
    i += sequence.length;
  }
}

char32_t next_code_point(std::string_view bytes, std::size_t& at) {
  const std::size_t start = at;
  const auto sequence = sequence_at(bytes, start);
  // Advances even on failure, by the broken length, so a loop of calls always terminates.
  at += sequence.length;
  if (!sequence.complete) {
    return 0xFFFD;
  }
  // Indexed by sequence length to keep the lead's payload bits: "\xC3\xA9" gives 0xC3 & 0x1F = 3,
  // then (3 << 6) | 0x29 = 0xE9.
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code = static_cast<unsigned char>(bytes[start]) & kLeadBits[sequence.length];
  for (std::size_t k = 1; k < sequence.length; ++k) {
    code = (code << 6) | (static_cast<unsigned char>(bytes[start + k]) & 0x3FU);
  }
  return code;
}

// Fills the lead's payload bits and six bits per continuation byte, e.g. 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6U));
    out += static_cast<char>(0x80 | (code & 0x3FU));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12U));
    out += static_cast<char>(0x80 | ((code >> 6U) & 0x3FU));
    out += static_cast<char>(0x80 | (code & 0x3FU));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18U));
    out += static_cast<char>(0x80 | ((code >> 12U) & 0x3FU));
    out += static_cast<char>(0x80 | ((code >> 6U) & 0x3FU));
    out += static_cast<char>(0x80 | (code & 0x3FU));
  }
}

namespace {

// Native names: bytes on POSIX, UTF-16 on Windows (only the matching branch is instantiated).
template <class Native>
std::string lossy_native_text(const Native& native) {
  std::string text;
  if constexpr (sizeof(typename Native::value_type) == 1) {
    append_lossy_utf8(text, std::string_view(native.data(), native.size()));
  } else {
    // Pairs of surrogates make one code point; a lone one is replaced.
    for (std::size_t i = 0; i < native.size(); ++i) {
      const auto unit = static_cast<char32_t>(native[i]);
      const bool high = unit >= 0xD800 && unit <= 0xDBFF;
      if (high && i + 1 < native.size() && static_cast<char32_t>(native[i + 1]) >= 0xDC00 &&
          static_cast<char32_t>(native[i + 1]) <= 0xDFFF) {
        // A pair decodes as, e.g., D83D DE00 giving 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the
        // ++i consumes the low unit.
        append_utf8(text, 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(native[++i]) - 0xDC00));
      } else {
        append_utf8(text, unit >= 0xD800 && unit <= 0xDFFF ? U'\uFFFD' : unit);
      }
    }
  }
  return text;
}

}  // namespace

std::string lossy_path_text(const std::filesystem::path& path) {
  return lossy_native_text(path.native());
}

std::optional<std::u16string> utf8_to_utf16(std::string_view bytes) {
  std::u16string out;
  // UTF-16 never needs more units than UTF-8 has bytes (4 bytes make at most 2 units), so one
  // reservation suffices.
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const auto sequence = sequence_at(bytes, at);
    if (!sequence.complete) {
      return std::nullopt;
    }
    // The sequence is known to be complete here, so this decodes it and advances at past it.
    const char32_t code = next_code_point(bytes, at);
    if (code < 0x10000) {
      out += static_cast<char16_t>(code);
    } else {
      // Splits above U+FFFF: 0x1F600 − 0x10000 = 0xF600 gives high D800 + 0x3D = D83D and low DC00
      // + 0x200 = DE00.
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10U));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FFU));
    }
  }
  return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit < 0xD800 || unit > 0xDFFF) {
      append_utf8(out, unit);
      continue;
    }
    // A unit in D800–DFFF must be a high surrogate immediately followed by a low one.
    if (unit > 0xDBFF || i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
      return std::nullopt;  // a low surrogate first, or a high one without its low one
    }
    append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10U) + (text[i + 1] - 0xDC00));
    ++i;
  }
  return out;
}

}  // namespace support
