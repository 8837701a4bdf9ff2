#pragma once
// Errors are values: every fallible operation returns a Result whose error side is the
// component's own error type (an enum with a display text, or a struct carrying a message).
#include <expected>
#include <utility>

namespace support {

template <class T, class E>
using Result = std::expected<T, E>;

// fail(e) reads better than std::unexpected(e) at return sites.
template <class E>
[[nodiscard]] std::unexpected<std::decay_t<E>> fail(E&& error) {
  return std::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

}  // namespace support
