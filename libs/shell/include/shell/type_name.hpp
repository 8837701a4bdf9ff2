#pragma once
// Compile-time type identity that works for incomplete types (typeid does not), used to key the
// state registry and to name a type in error texts.
#include <string_view>

namespace shell {

using TypeKey = const void*;

template <class T>
TypeKey type_key() {
  static const char key = 0;
  return &key;
}

// The type's name as the compiler spells it ("telemetry::Recorder"); diagnostics only.
template <class T>
constexpr std::string_view type_name() {
  std::string_view text = __PRETTY_FUNCTION__;
  const auto start = text.find("T = ");
  if (start == std::string_view::npos) {
    return text;
  }
  text.remove_prefix(start + 4);
  const auto end = text.find_first_of(";]");
  return text.substr(0, end);
}

}  // namespace shell
