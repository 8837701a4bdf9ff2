/*
 * Keeps an in-memory tree of registry keys and values under two roots. add_key, set_string and
 * set_dword fill it, and open_key reads it back through a Key. Key and value names match
 * regardless of ASCII case. Key paths split on backslashes and skip empty pieces, so "a\\\\b" and
 * "A\\b\\" name the same key. A Key refers to its node rather than copying it, so values set after
 * open_key show through it.
 */
#include <algorithm>
#include <iterator>

#include "platform/registry.hpp"

namespace platform {

namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lengths must be equal first; only ASCII letters fold, so other bytes must match exactly.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// The non-empty components of a backslash-separated key path.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    // Example: "\\Software\\\\X" gives "Software" and "X". An empty path gives no components,
    // which callers take as the root itself.
    const auto cut = path.find('\\');
    const auto part = path.substr(0, cut);
    if (!part.empty()) {
      parts.push_back(part);
    }
    if (cut == path.npos) {
      break;
    }
    path.remove_prefix(cut + 1);
  }
  return parts;
}

}  // namespace

class MemoryRegistry::Key final : public RegistryKey {
 public:
  Key(const Node& node, std::string path) : node_(node), path_(std::move(path)) {}

  support::Result<std::string, Error> string_value(std::string_view name) const override {
    auto value = find(name);
    if (!value) {
      return support::fail(std::move(value.error()));
    }
    // The stored type must match what is asked for: a DWORD read as a string is WrongType, with no
    // conversion.
    if (const auto* text = std::get_if<std::string>(*value)) {
      return *text;
    }
    return support::fail(wrong_type(name, "not a string"));
  }

  support::Result<std::uint32_t, Error> dword_value(std::string_view name) const override {
    auto value = find(name);
    if (!value) {
      return support::fail(std::move(value.error()));
    }
    if (const auto* number = std::get_if<std::uint32_t>(*value)) {
      return *number;
    }
    return support::fail(wrong_type(name, "not a DWORD"));
  }

  support::Result<std::vector<std::string>, Error> subkey_names() const override {
    std::vector<std::string> names;
    names.reserve(node_.children.size());
    for (const auto& child : node_.children) {
      names.push_back(child->name);
    }
    return names;
  }

 private:
  // A linear search; the setters replace a same-named value, so at most one name matches.
  support::Result<const Value*, Error> find(std::string_view name) const {
    for (const auto& [value_name, value] : node_.values) {
      if (same_name(value_name, name)) {
        return &value;
      }
    }
    // The error context is the key path as opened, a backslash, then the value name.
    return support::fail(make_error(ErrorKind::NotFound, "read registry value",
                                    path_ + "\\" + std::string(name), "no such value"));
  }

  Error wrong_type(std::string_view name, std::string_view cause) const {
    return make_error(ErrorKind::WrongType, "read registry value", path_ + "\\" + std::string(name), cause);
  }

  // The node stays where it is when siblings are added, since children are held through
  // unique_ptr. The reference still depends on the registry that owns the node.
  const Node& node_;
  std::string path_;
};

// Walks the path from the chosen root, making each missing key on the way. An empty path returns
// the root. An existing key keeps the spelling it was first given.
MemoryRegistry::Node* MemoryRegistry::find_or_add(RegistryRoot root, std::string_view path) {
  Node* node = root == RegistryRoot::LocalMachine ? &local_machine_ : &current_user_;
  for (const auto part : components(path)) {
    auto it = std::find_if(node->children.begin(), node->children.end(),
                           [&](const auto& child) { return same_name(child->name, part); });
    if (it == node->children.end()) {
      node->children.push_back(std::make_unique<Node>(Node{std::string(part), {}, {}}));
      it = std::prev(node->children.end());
    }
    node = it->get();
  }
  return node;
}

void MemoryRegistry::add_key(RegistryRoot root, std::string_view path) {
  find_or_add(root, path);
}

// A value whose name matches regardless of case is overwritten whatever its type, and keeps its
// first spelling. After set_dword "X" then set_string "x", the value named "X" holds a string.
void MemoryRegistry::set_string(RegistryRoot root, std::string_view path, std::string_view name,
                                std::string value) {
  Node* node = find_or_add(root, path);
  for (auto& [value_name, stored] : node->values) {
    if (same_name(value_name, name)) {
      stored = std::move(value);
      return;
    }
  }
  node->values.emplace_back(std::string(name), std::move(value));
}

void MemoryRegistry::set_dword(RegistryRoot root, std::string_view path, std::string_view name,
                               std::uint32_t value) {
  Node* node = find_or_add(root, path);
  for (auto& [value_name, stored] : node->values) {
    if (same_name(value_name, name)) {
      stored = value;
      return;
    }
  }
  node->values.emplace_back(std::string(name), value);
}

// Unlike find_or_add this never creates keys; the first missing component fails the whole path
// with NotFound. The path is kept as given, for error texts.
support::Result<std::unique_ptr<RegistryKey>, Error> MemoryRegistry::open_key(RegistryRoot root,
                                                                              std::string_view path) const {
  const Node* node = root == RegistryRoot::LocalMachine ? &local_machine_ : &current_user_;
  for (const auto part : components(path)) {
    auto it = std::find_if(node->children.begin(), node->children.end(),
                           [&](const auto& child) { return same_name(child->name, part); });
    if (it == node->children.end()) {
      return support::fail(make_error(ErrorKind::NotFound, "open registry key", path, "no such key"));
    }
    node = it->get();
  }
  return std::make_unique<Key>(*node, std::string(path));
}

}  // namespace platform
