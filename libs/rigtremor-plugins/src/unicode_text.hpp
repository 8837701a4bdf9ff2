#pragma once
// The Unicode lower-case mapping and white space the game finder compares names with (tables from the
// Unicode Character Database, scripts/unicode-tables).
#include <string>

namespace rigtremor_plugins::unicode {

// Appends the lower case of `code`: its simple mapping, or the unconditional special one (U+0130
// gives "i" followed by U+0307). The context-dependent final sigma is not applied.
void append_lower(std::string& out, char32_t code);

// The White_Space property.
[[nodiscard]] bool is_white_space(char32_t code);

}  // namespace rigtremor_plugins::unicode
