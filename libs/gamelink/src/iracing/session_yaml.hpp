// A reader of the YAML subset that iRacing writes into its session text: block mappings and sequences
// by indentation ("- " items, sequences indented like their key included), single-line plain, single-
// and double-quoted scalars, comments, and "---"/"..." document markers. It is the session parser of
// the Windows build, where yaml-cpp has no MinGW build, and is checked against yaml-cpp on Linux.
//
// Everything outside the subset is refused, never guessed: flow collections, block scalars ("|", ">"),
// multi-line scalars, anchors, aliases, tags, directives, complex keys, tabs in indentation, invalid
// UTF-8 and nesting deeper than kMaxSessionYamlDepth. A text the reader accepts reads as yaml-cpp reads
// it: same tree, same scalars, duplicate keys kept in order with the first one found by a look-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace gamelink::session_yaml {

inline constexpr std::size_t kMaxSessionYamlDepth = 64;

struct Entry;

struct Node {
  enum class Kind : std::uint8_t { Null, Scalar, Sequence, Mapping };
  Kind kind = Kind::Null;
  std::string scalar;          // Scalar: the text after unquoting and escapes
  std::vector<Node> items;     // Sequence
  std::vector<Entry> entries;  // Mapping, in the text's order (duplicate keys kept)
};

struct Entry {
  Node key;  // a scalar, or null ("~", "null")
  Node value;
};

// The session text as the parsers read it: control characters other than tab, line feed and carriage
// return become spaces (the game copies typed names into the text unchanged).
[[nodiscard]] std::string printable(std::string_view text);

// The last document of the stream `text` (a null node for an empty document such as "---").
// Errors: "no document" when the stream holds none, "stopped" when `stop` was requested (looked at
// every few thousand lines and before each document), otherwise what is wrong and its line
// ("line 4: tab in indentation").
[[nodiscard]] support::Result<Node, std::string> parse_last_document(std::string_view text,
                                                                     const std::stop_token& stop = {});

// The node at the key path, each key looked up as a scalar key of a mapping (the first equal key
// wins); nullptr when a step is not a mapping or has no such key. An empty path gives `root`.
[[nodiscard]] const Node* find(const Node& root, std::initializer_list<std::string_view> path);

}  // namespace gamelink::session_yaml
