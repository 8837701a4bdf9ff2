/*
 * Keeps one process-wide table of spdlog loggers by target, all sharing one sink list and one
 * level, guarded by a mutex. logger() creates a logger on first request and adds a stderr sink if
 * no sinks exist yet. configure_logging replaces the sinks and level and reapplies them to every
 * logger already made, so it may run before or after loggers are requested.
 */
#include "support/log.hpp"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include <spdlog/sinks/stdout_color_sinks.h>

namespace support {
namespace {

struct Registry {
  std::mutex mutex;  // guards every member
  std::vector<spdlog::sink_ptr> sinks;
  spdlog::level::level_enum level = spdlog::level::err;
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
};

// Process-wide by nature: loggers are looked up by target from every component.
Registry& registry() {
  static Registry instance;
  return instance;
}

void apply(Registry& reg, spdlog::logger& log) {
  // Each logger gets its own copy of the vector of shared sink pointers, so every logger writes to
  // the same sinks.
  log.sinks() = reg.sinks;
  log.set_level(reg.level);
  log.flush_on(spdlog::level::warn);
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto found = reg.loggers.find(std::string(target));
  if (found != reg.loggers.end()) {
    return found->second;
  }
  // The default stderr sink is created only when no sinks are set. For example, "warn" gives warn,
  // "verbose" gives err, and "off" gives off.
  if (reg.sinks.empty()) {
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    sink->set_pattern(kLogPattern);
    reg.sinks.push_back(std::move(sink));
  }
  auto created = std::make_shared<spdlog::logger>(std::string(target));
  apply(reg, *created);
  reg.loggers.emplace(std::string(target), created);
  return created;
}

void configure_logging(std::vector<spdlog::sink_ptr> sinks, std::string_view level) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  for (auto& sink : sinks) {
    sink->set_pattern(kLogPattern);
  }
  reg.sinks = std::move(sinks);
  const auto parsed = spdlog::level::from_str(std::string(level));
  // from_str maps unknown names to "off"; an unknown name means the default instead.
  reg.level = (parsed == spdlog::level::off && level != "off") ? spdlog::level::err : parsed;
  for (auto& [name, log] : reg.loggers) {
    apply(reg, *log);
  }
}

std::string log_level_from_env(const char* variable, std::string_view fallback) {
  const char* value = std::getenv(variable);
  // A variable that is set but empty counts as unset.
  if (value == nullptr || *value == '\0') {
    return std::string(fallback);
  }
  return value;
}

}  // namespace support
