// Compares our reader of the session text's YAML subset with yaml-cpp (the Linux build's parser), for
// the differential test and the fuzz target. Linux only: it needs yaml-cpp.
#pragma once

#include <yaml-cpp/yaml.h>

#include <optional>
#include <string>
#include <string_view>

#include "../src/iracing/session_yaml.hpp"
#include "gamelink/iracing.hpp"

namespace gamelink::session_yaml_compare {

// One text form per tree: null "~", scalars length-prefixed, items and entries in order.
inline std::string dump(const session_yaml::Node& node) {
  using Kind = session_yaml::Node::Kind;
  switch (node.kind) {
    case Kind::Null:
      return "~";
    case Kind::Scalar:
      return "S" + std::to_string(node.scalar.size()) + ":" + node.scalar;
    case Kind::Sequence: {
      std::string out = "[";
      for (const auto& item : node.items) {
        out += dump(item) + ",";
      }
      return out + "]";
    }
    case Kind::Mapping: {
      std::string out = "{";
      for (const auto& entry : node.entries) {
        out += dump(entry.key) + "=" + dump(entry.value) + ",";
      }
      return out + "}";
    }
  }
  return "?";
}

inline std::string dump(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Null:
      return "~";
    case YAML::NodeType::Scalar:
      return "S" + std::to_string(node.Scalar().size()) + ":" + node.Scalar();
    case YAML::NodeType::Sequence: {
      std::string out = "[";
      for (const auto& item : node) {
        out += dump(item) + ",";
      }
      return out + "]";
    }
    case YAML::NodeType::Map: {
      std::string out = "{";
      for (const auto& entry : node) {
        out += dump(entry.first) + "=" + dump(entry.second) + ",";
      }
      return out + "}";
    }
    case YAML::NodeType::Undefined:
      break;
  }
  return "?";
}

struct Outcome {
  std::optional<std::string> ours;    // the tree, or nothing when refused
  std::optional<std::string> theirs;  // likewise for yaml-cpp behind IracingSession
  std::string our_error;
};

// Both parsers on `text` as the session reader sees it (control characters made printable).
inline Outcome compare(std::string_view text) {
  Outcome outcome;
  auto ours = session_yaml::parse_last_document(session_yaml::printable(text));
  if (ours) {
    outcome.ours = dump(*ours);
  } else {
    outcome.our_error = ours.error();
  }
  // IracingSession decides acceptance exactly as the Linux build does (its guards included).
  if (IracingSession::parse(text)) {
    try {
      outcome.theirs = dump(YAML::LoadAll(session_yaml::printable(text)).back());
    } catch (const std::exception&) {
      outcome.theirs = "(yaml-cpp accepted the text once and refused it the second time)";
    }
  }
  return outcome;
}

// The fault, or nothing when our reader agrees with yaml-cpp: wherever ours accepts a text, yaml-cpp
// accepts it too and builds the same tree. Ours may refuse what yaml-cpp accepts (outside the subset).
inline std::optional<std::string> disagreement(const Outcome& outcome) {
  if (!outcome.ours) {
    return std::nullopt;
  }
  if (!outcome.theirs) {
    return "ours accepts what yaml-cpp refuses: " + *outcome.ours;
  }
  if (*outcome.ours != *outcome.theirs) {
    return "trees differ:\n ours   " + *outcome.ours + "\n theirs " + *outcome.theirs;
  }
  return std::nullopt;
}

}  // namespace gamelink::session_yaml_compare
