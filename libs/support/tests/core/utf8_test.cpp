/*
 * Table tests of the UTF-8 helpers. find_utf8_error gives the offset of the first ill-formed
 * sequence and its length, or no length when the text ends inside a sequence, and is_valid_utf8
 * agrees with it. append_lossy_utf8 appends to existing text and writes U+FFFD once for each
 * ill-formed part. next_code_point steps an index through the bytes with the same replacement
 * rule. append_utf8 encodes a single code point, and the UTF-16 converters return nullopt when one
 * side holds what the other cannot.
 */
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace support {
namespace {

struct Case {
  const char* what;
  std::string_view bytes;
  // Left unset when the bytes are valid UTF-8.
  std::optional<Utf8Error> error;
  std::string_view lossy;  // append_lossy_utf8's output (EF BF BD: U+FFFD)
};

// The rejected sequence starts at byte at and covers length bytes, after which scanning could
// resume.
std::optional<Utf8Error> invalid(std::size_t at, std::size_t length) {
  return Utf8Error{at, length};
}
// The text ends at byte at inside a sequence that would still be valid if more bytes followed, so
// there is no length to report.
std::optional<Utf8Error> cut_off(std::size_t at) {
  return Utf8Error{at, std::nullopt};
}

TEST(Utf8Test, ErrorsAndLossyConversionFollowTheStrictRule) {
  using namespace std::string_view_literals;
  // A lead byte that never starts valid UTF-8, or a second byte outside its lead's range, makes
  // the lead alone one ill-formed part, so E0 80 AF gives three replacements. A valid prefix
  // broken by a later byte, such as E2 82 before '(', is one part and gives a single replacement.
  const Case cases[] = {
      {"empty", ""sv, std::nullopt, ""sv},
      {"ascii with a NUL", "a\0b"sv, std::nullopt, "a\0b"sv},
      {"every width at its limits",
       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"sv, std::nullopt,
       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"sv},
      {"last code point before the surrogates", "\xED\x9F\xBF"sv, std::nullopt, "\xED\x9F\xBF"sv},
      {"overlong two-byte slash", "a\xC0\xAF"sv, invalid(1, 1), "a\xEF\xBF\xBD\xEF\xBF\xBD"sv},
      {"overlong C1 lead", "\xC1\xBF"sv, invalid(0, 1), "\xEF\xBF\xBD\xEF\xBF\xBD"sv},
      {"overlong three-byte", "\xE0\x80\xAF"sv, invalid(0, 1), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF"sv, invalid(0, 1),
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
      {"high surrogate", "ab\xED\xA0\x80"sv, invalid(2, 1), "ab\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
      {"low surrogate", "\xED\xBF\xBF"sv, invalid(0, 1), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
      {"above U+10FFFF after F4", "\xF4\x90\x80\x80"sv, invalid(0, 1),
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
      {"above U+10FFFF by its lead", "\xF5\x80\x80\x80"sv, invalid(0, 1),
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"sv},
      {"lone continuation byte", "x\x80y"sv, invalid(1, 1), "x\xEF\xBF\xBDy"sv},
      {"FF byte", "\xFF"sv, invalid(0, 1), "\xEF\xBF\xBD"sv},
      {"third byte not a continuation", "\xE2\x82(z"sv, invalid(0, 2), "\xEF\xBF\xBD(z"sv},
      {"fourth byte not a continuation", "\xF0\x9F\x98!"sv, invalid(0, 3), "\xEF\xBF\xBD!"sv},
      {"cut off after its lead", "ok\xE2"sv, cut_off(2), "ok\xEF\xBF\xBD"sv},
      {"cut off inside four bytes", "\xF0\x9F\x98"sv, cut_off(0), "\xEF\xBF\xBD"sv},
      {"cut off after a valid sequence", "\xC3\xA9\xC3"sv, cut_off(2), "\xC3\xA9\xEF\xBF\xBD"sv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(find_utf8_error(c.bytes), c.error);
    EXPECT_EQ(is_valid_utf8(c.bytes), !c.error.has_value());
    // out starts with "<" to prove that append_lossy_utf8 appends instead of overwriting.
    std::string out = "<";
    append_lossy_utf8(out, c.bytes);
    EXPECT_EQ(out, "<" + std::string(c.lossy));
  }
}

TEST(Utf8Test, CodePointsAreDecodedAndIllFormedSequencesReplaced) {
  using namespace std::string_view_literals;
  // Every width, then an overlong lead, a surrogate, a broken sequence and a cut-off one.
  const auto bytes = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC0\xED\xA0\x80\xE2\x82(\xF4\x8F"sv;
  std::vector<std::uint32_t> codes;
  // next_code_point moves at forward itself, so the loop has no increment, and each call must
  // consume at least one byte.
  for (std::size_t at = 0; at < bytes.size();) {
    codes.push_back(next_code_point(bytes, at));
  }
  // C0 gives one replacement, ED A0 80 three, and E2 82 one before '(' (0x28). The cut-off F4 8F
  // at the end gives one more.
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{0x41, 0xE9, 0x20AC, 0x1F600, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD,
                                               0xFFFD, 0x28, 0xFFFD}));
}

TEST(Utf8Test, CodePointsAreEncodedAtEveryLengthBoundary) {
  using namespace std::string_view_literals;
  struct Encoded {
    char32_t code;
    std::string_view bytes;
  };
  // The pairs sit where the encoding grows by a byte: 0x7F and 0x80, 0x7FF and 0x800, and 0xFFFD
  // and 0x10000. 0x10FFFF is the largest code point.
  const std::vector<Encoded> cases = {
      {0x41, "A"sv},
      {0x7F, "\x7F"sv},
      {0x80, "\xC2\x80"sv},
      {0x7FF, "\xDF\xBF"sv},
      {0x800, "\xE0\xA0\x80"sv},
      {0xFFFD, "\xEF\xBF\xBD"sv},
      {0x10000, "\xF0\x90\x80\x80"sv},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"sv},
  };
  for (const auto& c : cases) {
    std::string out;
    append_utf8(out, c.code);
    EXPECT_EQ(out, c.bytes) << static_cast<std::uint32_t>(c.code);
  }
}

TEST(Utf8Test, Utf16ConversionsRefuseWhatTheOtherSideCannotHold) {
  using namespace std::string_view_literals;
  struct Both {
    const char* what;
    std::string_view utf8;
    std::u16string_view utf16;
  };
  const Both both[] = {
      {"empty", ""sv, u""sv},
      {"every width", "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"sv, u"A\u00E9\u20AC\U0001F600"sv},
      {"the last code point", "\xF4\x8F\xBF\xBF"sv, u"\U0010FFFF"sv},
  };
  for (const auto& c : both) {
    EXPECT_EQ(utf8_to_utf16(c.utf8), std::u16string(c.utf16)) << c.what;
    EXPECT_EQ(utf16_to_utf8(c.utf16), std::string(c.utf8)) << c.what;
  }
  // An invalid byte, an encoded surrogate and a truncated sequence have no UTF-16 form.
  for (const auto bytes : {"a\xFF"sv, "\xED\xA0\x80"sv, "cut \xE2\x82"sv}) {
    EXPECT_EQ(utf8_to_utf16(bytes), std::nullopt) << bytes;
  }
  // Each is an unpaired surrogate: a high one at the end, a low one at the start, and a high one
  // followed by a non-surrogate before its low one.
  const std::u16string unpaired[] = {
      {u'a', char16_t(0xD800)}, {char16_t(0xDC00), u'a'}, {char16_t(0xD800), u'a', char16_t(0xDC00)}};
  for (const auto& text : unpaired) {
    EXPECT_EQ(utf16_to_utf8(text), std::nullopt);
  }
}

}  // namespace
}  // namespace support
