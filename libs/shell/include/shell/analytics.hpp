#pragma once
// Usage analytics and the panic report. Events go to a pluggable sink; without a sink (no analytics
// key configured) tracking does nothing. Texts sent from error hooks are scrubbed: no file paths,
// no user names.
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

class AnalyticsSink {
 public:
  virtual ~AnalyticsSink() = default;
  // Never blocks for long and never fails visibly (errors are the sink's own business).
  virtual void send(std::string_view event, const nlohmann::json& properties) = 0;
  // Blocks until everything sent so far has gone out.
  virtual void flush() = 0;
};

class Analytics {
 public:
  explicit Analytics(std::shared_ptr<AnalyticsSink> sink = nullptr) : sink_(std::move(sink)) {}

  [[nodiscard]] bool enabled() const;
  void track(std::string_view event, const nlohmann::json& properties = nlohmann::json::object());
  void flush();
  void set_sink(std::shared_ptr<AnalyticsSink> sink);

 private:
  std::shared_ptr<AnalyticsSink> sink() const;
  mutable std::mutex mutex_;  // guards sink_
  std::shared_ptr<AnalyticsSink> sink_;
};

// Replaces private details in a text that leaves the machine: the home folder becomes "~", the user
// name "<user>", and every absolute path keeps only its last component.
std::string scrub_private_text(std::string_view text, std::string_view home, std::string_view user);
// scrub_private_text with this process's home folder and user name.
std::string scrub_private_text(std::string_view text);

// The "info" property of a panic: the message, a blank and the location in parentheses ("file:line:
// column", the file reduced to its name; empty parentheses without a location); scrubbed.
std::string panic_info(std::string_view message, const std::optional<std::source_location>& location);

// Tracks "panic" with {"info": panic_info(...)}. Safe from any thread.
void report_panic(Analytics& analytics, std::string_view message,
                  const std::optional<std::source_location>& location);

// Installs a terminate handler that reports the uncaught exception (or the call) as a panic to
// `analytics`, flushes it and aborts; fatal_error reports there too. clear_panic_hook() detaches
// `analytics` again (before it is destroyed); the handler then only logs and aborts.
void install_panic_hook(Analytics& analytics);
void clear_panic_hook();

}  // namespace shell
