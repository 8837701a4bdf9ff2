/*
 * Keeps per-operation lists of grant and denial patterns and decides whether a caller may perform
 * an operation. A caller is described by its window label, its webview label and whether it is
 * local. Patterns are globs with '*' and '?'; glob_valid checks them when they are added, and
 * glob_match matches them at check time. A matching denial always overrides grants; otherwise at
 * least one matching grant is required.
 */
#include "shell/permissions.hpp"

#include <algorithm>

namespace shell {
namespace {

// A local_only grant never matches a remote caller. Otherwise a match in either the window list or
// the webview list is enough, so a grant with both lists empty matches nobody.
bool matches(const Grant& grant, const Caller& caller) {
  if (grant.local_only && !caller.local) {
    return false;
  }
  const auto any = [](const std::vector<std::string>& patterns, const std::string& label) {
    return std::ranges::any_of(patterns, [&](const std::string& p) { return glob_match(p, label); });
  };
  return any(grant.windows, caller.window) || any(grant.webviews, caller.webview);
}

bool valid(const Grant& grant) {
  return std::ranges::all_of(grant.windows, glob_valid) && std::ranges::all_of(grant.webviews, glob_valid);
}

}  // namespace

// '?' matches one character, '*' matches any run including an empty one, and every other character
// matches itself. Example, "a*b" against "axxb": the star is noted at t=1, 'x' fails twice so
// resume moves on to 3, then 'b' matches and p reaches the end. An empty pattern matches only
// empty text.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with backtracking on the last star.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  // Trailing stars match the empty rest, so "ab*" matches "ab".
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

// Rejects empty patterns and any bracket, so character classes can never appear; every other text
// is accepted.
bool glob_valid(std::string_view pattern) {
  return !pattern.empty() && pattern.find_first_of("[]") == std::string_view::npos;
}

// Stores nothing and returns false if any pattern in the grant is invalid. One operation may
// collect several grants.
bool PermissionTable::grant(std::string operation, Grant grant) {
  if (!valid(grant)) {
    return false;
  }
  grants_[std::move(operation)].push_back(std::move(grant));
  return true;
}

bool PermissionTable::deny(std::string operation, Grant match) {
  if (!valid(match)) {
    return false;
  }
  denials_[std::move(operation)].push_back(std::move(match));
  return true;
}

support::Result<void, std::string> PermissionTable::check(std::string_view operation,
                                                          const Caller& caller) const {
  const auto refuse = [&](std::string_view reason) {
    return support::fail(std::string(operation) + " not allowed (window " + caller.window +
                         "): " + std::string(reason));
  };
  // Denials are tested before grants, so a caller covered by both is refused.
  if (const auto denied = denials_.find(operation); denied != denials_.end()) {
    if (std::ranges::any_of(denied->second, [&](const Grant& g) { return matches(g, caller); })) {
      return refuse("denied for this window");
    }
  }
  const auto found = grants_.find(operation);
  if (found == grants_.end()) {
    return refuse("not granted to any window");
  }
  if (std::ranges::any_of(found->second, [&](const Grant& g) { return matches(g, caller); })) {
    return {};
  }
  // This branch and the last one differ only in the message, which tells a remote caller why no
  // grant matched.
  if (!caller.local) {
    return refuse("calls from a remote page are not granted");
  }
  return refuse("not granted to this window");
}

// Lists only operations that have grants; an operation that has only denials is not included.
std::vector<std::string> PermissionTable::operations() const {
  std::vector<std::string> out;
  out.reserve(grants_.size());
  for (const auto& [name, grants] : grants_) {
    out.push_back(name);
  }
  return out;
}

}  // namespace shell
