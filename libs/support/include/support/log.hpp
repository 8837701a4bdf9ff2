#pragma once
// Logging facade: one spdlog logger per target, named by component path ("telemetry::provider").
// Every logger shares the process's sinks and level, set once by configure_logging(); before that,
// loggers write to standard error at the "error" level.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

namespace support {

// The line format: local time "%Y-%m-%d %H:%M:%S.%e", the level in brackets, the message.
inline constexpr const char* kLogPattern = "%Y-%m-%d %H:%M:%S.%e [%l] %v";

// Returns the logger for `target`, creating it on first use. Thread-safe; cache the result in hot code.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Replaces the sinks and level of every logger, present and future. `level` is a spdlog level name
// ("trace", "debug", "info", "warn", "error", "critical", "off"); an unknown name means "error".
void configure_logging(std::vector<spdlog::sink_ptr> sinks, std::string_view level);

// Level name from an environment variable, or `fallback` when unset or empty.
std::string log_level_from_env(const char* variable, std::string_view fallback = "error");

}  // namespace support
