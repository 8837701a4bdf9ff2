/*
 * Runs a context build on a thread with an 8 MiB stack through platform::run_on_large_stack. The
 * outer result fails only when that thread cannot be run, and a std::exception thrown by the build
 * becomes an inner failure with its what() text.
 */
#include <exception>
#include <optional>

#include "app/run.hpp"
#include "platform/large_stack.hpp"

namespace app {

support::Result<support::Result<shell::ShellContext, std::string>, std::string> build_on_large_stack(
    const std::function<support::Result<shell::ShellContext, std::string>()>& build) {
  constexpr std::size_t kContextStackBytes = 8u * 1024u * 1024u;
  std::optional<support::Result<shell::ShellContext, std::string>> built;
  const auto ran = platform::run_on_large_stack(kContextStackBytes, [&] {
    try {
      built = build();
    } catch (const std::exception& error) {
      built = support::fail(std::string(error.what()));
    }
  });
  if (!ran) {
    return support::fail("unable to create thread with 8MiB stack: " + ran.error().message);
  }
  return std::move(*built);
}

}  // namespace app
