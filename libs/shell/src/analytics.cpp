/*
 * Sends analytics events to a sink that can be swapped at run time, and reports fatal errors and
 * uncaught exceptions as a "panic" event whose text has paths, the home folder and the user name
 * scrubbed out. The Analytics methods take a copy of the sink under the mutex and call it without
 * the lock held. install_panic_hook records one Analytics in a process-wide pointer and sets a
 * terminate handler. That handler and fatal_error both log, report through that pointer, flush and
 * abort; clear_panic_hook stops the reporting.
 */
#include "shell/analytics.hpp"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "shell/state_registry.hpp"
#include "support/log.hpp"

namespace shell {
namespace {

// A raw pointer, so the Analytics it names must stay alive until clear_panic_hook resets it.
std::atomic<Analytics*> g_panic_analytics{nullptr};  // the sink of panic reports, if any

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) {
    return;
  }
  // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
  // again: "a" to "aa" in "a" gives "aa" and ends.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool path_char(char c) {
  return c != ' ' && c != '\t' && c != '\n' && c != '"' && c != '\'' && c != '(' && c != ')';
}

// Keeps only the last component of every absolute path ("/a/b/c.txt" -> "c.txt", "C:\x\y" -> "y").
std::string strip_paths(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool unix_path = text[i] == '/' && (i == 0 || !path_char(text[i - 1]) || text[i - 1] == ':') &&
                           i + 1 < text.size() && path_char(text[i + 1]);
    const bool windows_path = i + 2 < text.size() && std::isalpha(static_cast<unsigned char>(text[i])) &&
                              text[i + 1] == ':' && (text[i + 2] == '\\' || text[i + 2] == '/') &&
                              (i == 0 || !path_char(text[i - 1]));
    const bool unc_path =
        text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\' && (i == 0 || !path_char(text[i - 1]));
    if (!unix_path && !windows_path && !unc_path) {
      out.push_back(text[i++]);
      continue;
    }
    // The path runs to the next blank, quote or parenthesis, and only the text after its last
    // slash or backslash is kept: "(/a/b/c.txt)" becomes "(c.txt)".
    std::size_t end = i;
    while (end < text.size() && path_char(text[end])) {
      ++end;
    }
    const auto path = text.substr(i, end - i);
    const auto last = path.find_last_of("/\\");
    out.append(last == std::string_view::npos ? path : path.substr(last + 1));
    i = end;
  }
  return out;
}

}  // namespace

bool Analytics::enabled() const {
  return sink() != nullptr;
}

void Analytics::track(std::string_view event, const nlohmann::json& properties) {
  if (auto target = sink()) {
    target->send(event, properties);
  }
}

void Analytics::flush() {
  if (auto target = sink()) {
    target->flush();
  }
}

void Analytics::set_sink(std::shared_ptr<AnalyticsSink> sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

// The copy lets track and flush call the sink outside the lock, and it keeps a sink that is
// replaced meanwhile alive for that call.
std::shared_ptr<AnalyticsSink> Analytics::sink() const {
  std::lock_guard lock(mutex_);
  return sink_;
}

std::string scrub_private_text(std::string_view text, std::string_view home, std::string_view user) {
  std::string out = strip_paths(text);
  // The size test skips empty and one-character values, so a home of "/" does not turn every slash
  // into "~".
  if (home.size() > 1) {
    replace_all(out, home, "~");
  }
  if (user.size() > 1) {
    replace_all(out, user, "<user>");
  }
  return out;
}

std::string scrub_private_text(std::string_view text) {
  auto home = env_or_empty("HOME");
  if (home.empty()) {
    home = env_or_empty("USERPROFILE");
  }
  auto user = env_or_empty("USER");
  if (user.empty()) {
    user = env_or_empty("USERNAME");
  }
  return scrub_private_text(text, home, user);
}

std::string panic_info(std::string_view message, const std::optional<std::source_location>& location) {
  std::string where;
  if (location) {
    where = std::filesystem::path(location->file_name()).filename().string() + ":" +
            std::to_string(location->line()) + ":" + std::to_string(location->column());
  }
  // Without a location, the text ends in " ()".
  return scrub_private_text(std::string(message) + " (" + where + ")");
}

void report_panic(Analytics& analytics, std::string_view message,
                  const std::optional<std::source_location>& location) {
  analytics.track("panic", nlohmann::json{{"info", panic_info(message, location)}});
}

void clear_panic_hook() {
  g_panic_analytics = nullptr;
}

void install_panic_hook(Analytics& analytics) {
  g_panic_analytics = &analytics;
  // The lambda captures nothing, so it reaches the Analytics through the global pointer.
  std::set_terminate([] {
    std::string message = "terminate called";
    // With no active exception, current_exception is null and the message stays "terminate
    // called".
    if (const auto current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& error) {
        message = error.what();
      } catch (...) {
        message = "unknown exception";
      }
    }
    support::logger("app_lib")->critical("panic: {}", message);
    if (Analytics* analytics = g_panic_analytics.load(); analytics != nullptr) {
      report_panic(*analytics, message, std::nullopt);
      analytics->flush();
    }
    std::abort();
  });
}

void fatal_error(std::string_view message, std::source_location location) {
  support::logger("shell")->critical("{}", message);
  std::fprintf(stderr, "fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  if (Analytics* analytics = g_panic_analytics.load(); analytics != nullptr) {
    report_panic(*analytics, message, location);
    analytics->flush();
  }
  std::abort();
}

}  // namespace shell
