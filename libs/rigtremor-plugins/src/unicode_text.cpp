/*
 * Lower-cases single code points and tests for white space, using sorted range tables from
 * unicode_tables.inc. append_lower first looks for a multi-code-point expansion, then for a run
 * whose stride lands on the code, and writes the result as UTF-8.
 */
#include "unicode_text.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "support/utf8.hpp"

namespace rigtremor_plugins::unicode {
namespace {

// Codes from first to last that sit a multiple of stride after first are lowered by adding delta.
// With stride 2, every other code is left unchanged: in a run {0x100, 0x12F, 1, 2}, 0x100 becomes
// 0x101 and 0x101 stays.
struct LowerRun {
  char32_t first;
  char32_t last;
  int delta;
  char32_t stride;
};
struct LowerExpansion {
  char32_t code;
  std::u32string_view lower;
};
struct CodeRange {
  char32_t first;
  char32_t last;
};

#include "unicode_tables.inc"

// The entry whose range holds `code`, or null; the tables are sorted and their ranges do not overlap.
template <class T, std::size_t N>
const T* range_holding(const T (&table)[N], char32_t code) {
  // upper_bound finds the first entry that starts after `code`; the entry before it is the only
  // candidate. With {10,20},{30,40}: 25 falls back to {10,20} and fails its last, 5 has no entry
  // before it, and 35 is held.
  const auto* it = std::upper_bound(std::begin(table), std::end(table), code,
                                    [](char32_t c, const T& e) { return c < e.first; });
  if (it == std::begin(table) || code > (it - 1)->last) {
    return nullptr;
  }
  return it - 1;
}

}  // namespace

void append_lower(std::string& out, char32_t code) {
  for (const auto& expansion : kLowerExpansions) {
    if (expansion.code == code) {
      for (const char32_t c : expansion.lower) {
        support::append_utf8(out, c);
      }
      return;
    }
  }
  const auto* run = range_holding(kLowerRuns, code);
  if (run != nullptr && (code - run->first) % run->stride == 0) {
    code = static_cast<char32_t>(static_cast<int>(code) + run->delta);
  }
  support::append_utf8(out, code);
}

bool is_white_space(char32_t code) {
  return range_holding(kWhiteSpace, code) != nullptr;
}

}  // namespace rigtremor_plugins::unicode
