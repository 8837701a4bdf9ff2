// Fuzzes our reader of the session text's YAML subset against yaml-cpp: wherever ours accepts a text,
// yaml-cpp must accept it too and read the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "session_yaml_compare.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto outcome = gamelink::session_yaml_compare::compare(text);
  if (const auto fault = gamelink::session_yaml_compare::disagreement(outcome)) {
    std::fprintf(stderr, "%s\n", fault->c_str());
    std::abort();
  }
  return 0;
}
