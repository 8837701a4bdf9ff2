#pragma once
// The permission table of the shell's own operations (window queries, dialogs, paths, ...): which
// operation a page in which window may call. The application's own commands are not subject to it.
//
// A call is allowed when no denial matches the caller and a grant of the operation matches it: the
// call comes from local content (the application's own origin) when the grant requires it, and the
// window label matches one of the grant's window patterns or the web-view label one of its web-view
// patterns (glob patterns: "*" any run, "?" one character). Read-only after start-up; thread-safe.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace shell {

struct Grant {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local_only = true;
};

struct Caller {
  std::string window;
  std::string webview;
  bool local = false;  // the page is the application's own content
};

bool glob_match(std::string_view pattern, std::string_view text);
// A pattern is valid when it is not empty and has no unbalanced bracket (brackets are not supported).
bool glob_valid(std::string_view pattern);

class PermissionTable {
 public:
  // False when a pattern is invalid (nothing added).
  bool grant(std::string operation, Grant grant);
  bool deny(std::string operation, Grant match);

  // Nothing, or the refusal text: "<operation> not allowed (window <label>): <reason>".
  [[nodiscard]] support::Result<void, std::string> check(std::string_view operation,
                                                         const Caller& caller) const;

  [[nodiscard]] std::size_t size() const { return grants_.size(); }
  [[nodiscard]] bool granted(std::string_view operation) const {
    return grants_.contains(std::string(operation));
  }
  [[nodiscard]] std::vector<std::string> operations() const;  // sorted

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> grants_;
  std::map<std::string, std::vector<Grant>, std::less<>> denials_;
};

}  // namespace shell
