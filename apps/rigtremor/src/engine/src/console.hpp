#pragma once
// The few diagnostics that go to the standard streams instead of the log, one line each.
#include <string_view>

namespace engine_detail {

// Writes `text` and a line feed on standard output and flushes it.
void print_line(std::string_view text);
// The same on standard error.
void print_error_line(std::string_view text);

}  // namespace engine_detail
