#pragma once
// Helpers shared by the board tests: environment guard, log capture, the virtual-clock driver.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "board/testing/board_simulator.hpp"
#include "support/clock.hpp"
#include "support/log.hpp"

namespace board::test {

using Bytes = std::vector<std::uint8_t>;

// Sets or clears an environment variable for the life of the guard.
class EnvGuard {
 public:
  EnvGuard(const char* name, const std::optional<std::string>& value)
      : name_(name), wanted_set_(value.has_value()) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  // False for an empty value on Windows, whose C run-time removes a variable set to "".
  [[nodiscard]] bool holds() const { return std::getenv(name_) != nullptr || !wanted_set_; }

 private:
  const char* name_;
  bool wanted_set_;
  std::optional<std::string> old_;
};

// Routes every logger into a ring buffer at debug level while it lives.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
    support::configure_logging({sink_}, "debug");
  }
  ~LogCapture() { support::configure_logging({}, "error"); }

  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  bool contains(const std::string& text) const {
    for (const auto& line : lines()) {
      if (line.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Runs `call` on its own thread and moves the virtual clock by `step` at each of its pauses. After
// a step the driver waits until the caller has searched again (the simulator counts enumerations)
// or returned, so every pause is seen exactly once. `at_pause(n)` runs before the n-th step (0-based).
template <class Call>
auto run_on_virtual_clock(support::VirtualClock& clock, testing::BoardSimulator& simulator, Call call,
                          const std::function<void(int)>& at_pause = {},
                          std::chrono::nanoseconds step = std::chrono::milliseconds{100}) {
  using namespace std::chrono_literals;
  auto future = std::async(std::launch::async, std::move(call));
  int pauses = 0;
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (future.wait_for(0s) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the call did not finish";
      break;
    }
    if (!clock.wait_for_sleepers(1, 20ms)) {
      continue;
    }
    const int searched = simulator.enumerations();
    if (at_pause) {
      at_pause(pauses);
    }
    clock.advance(step);
    ++pauses;
    while (simulator.enumerations() == searched && future.wait_for(1ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < give_up) {
    }
  }
  return std::make_pair(future.get(), pauses);
}

inline Bytes bytes_of(std::span<const std::uint8_t> span) {
  return Bytes(span.begin(), span.end());
}

// The command bytes (byte 1) of the reports the board received.
inline std::vector<int> commands_written(const testing::BoardSimulator& simulator) {
  std::vector<int> commands;
  for (const auto& report : simulator.written()) {
    commands.push_back(report.size() >= 2 ? report[1] : -1);
  }
  return commands;
}

inline int count_of(const std::vector<int>& commands, int command) {
  return static_cast<int>(std::count(commands.begin(), commands.end(), command));
}

}  // namespace board::test
