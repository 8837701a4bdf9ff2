#pragma once
// Helpers for the source and provider tests: a log sink that records every line with its target,
// level and the virtual time it was written at, a way to drive a virtual clock past sleepers, the
// UDP games' settings files, and a stop requested while an attempt waits.
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gamelink/f1.hpp"
#include "gamelink/pmr.hpp"
#include "gamelink/udp_settings.hpp"
#include "platform/udp_socket.hpp"
#include "support/clock.hpp"
#include "support/log.hpp"

namespace telemetry::testing {

struct LogLine {
  std::string target;
  spdlog::level::level_enum level;
  std::string text;
  support::Clock::SteadyTime at;
};

class LogCapture {
 public:
  explicit LogCapture(const support::Clock& clock) : sink_(std::make_shared<Sink>(clock)) {
    support::configure_logging({sink_}, "debug");
  }
  ~LogCapture() { support::configure_logging({}, "off"); }

  std::vector<LogLine> lines() const { return sink_->lines(); }
  std::vector<std::string> texts(std::string_view target) const {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
      if (line.target == target) {
        out.push_back(line.text);
      }
    }
    return out;
  }
  int count(std::string_view text) const {
    const auto all = lines();
    return static_cast<int>(std::ranges::count_if(all, [&](const LogLine& l) { return l.text == text; }));
  }
  // Waits (real time, generously) until `text` has been logged `times` times.
  bool wait_for(std::string_view text, int times = 1,
                std::chrono::seconds timeout = std::chrono::seconds{10}) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (count(text) < times) {
      if (std::chrono::steady_clock::now() > until) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    explicit Sink(const support::Clock& clock) : clock_(clock) {}
    std::vector<LogLine> lines() {
      std::lock_guard lock(mutex_);
      return lines_;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      lines_.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                        std::string(msg.payload.data(), msg.payload.size()), clock_.steady_now()});
    }
    void flush_() override {}

   private:
    const support::Clock& clock_;
    std::vector<LogLine> lines_;
  };
  std::shared_ptr<Sink> sink_;
};

// A virtual clock that a test moves from one wake-up to the next. Unlike a plain virtual clock it
// knows when a sleeper has been woken and gone back to sleep, so a loop's successive waits are
// never merged into one step however the threads are scheduled.
class SteppedClock final : public support::Clock {
 public:
  SteadyTime steady_now() const override {
    std::lock_guard lock(mutex_);
    return SteadyTime{} + elapsed_;
  }
  SystemTime system_now() const override {
    std::lock_guard lock(mutex_);
    return SystemTime{std::chrono::milliseconds{1'700'000'000'000}} +
           std::chrono::duration_cast<SystemTime::duration>(elapsed_);
  }
  bool sleep_for(Duration duration, std::stop_token stop) override {
    // Registered before the lock is taken: it runs at once when stop was already requested.
    std::stop_callback on_stop(stop, [this] {
      std::lock_guard inner(mutex_);
      changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    const Duration wake = elapsed_ + duration;
    const auto entry = wakes_.insert(wake);
    ++sleep_calls_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return elapsed_ >= wake || stop.stop_requested(); });
    wakes_.erase(entry);
    changed_.notify_all();
    return elapsed_ >= wake;
  }

  // Moves to the earliest pending wake-up and waits until a sleeper has gone to sleep again (or a
  // short real time-out, for a loop that ended). False when nobody was sleeping within 10 s.
  bool step() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds{10}, [&] { return !wakes_.empty(); })) {
      return false;
    }
    const auto calls = sleep_calls_;
    elapsed_ = std::max(elapsed_, *wakes_.begin());
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds{2}, [&] { return sleep_calls_ > calls; });
    return true;
  }
  // Steps until at least `total` has passed.
  bool run_for(Duration total) {
    const auto until = steady_now() + total;
    while (steady_now() < until) {
      if (!step()) {
        return false;
      }
    }
    return true;
  }
  void advance(Duration duration) {
    std::lock_guard lock(mutex_);
    elapsed_ += duration;
    changed_.notify_all();
  }
  // Waits (real time) until at least `count` threads sleep.
  bool wait_for_sleepers(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds{10}, [&] { return wakes_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;  // guards elapsed_, wakes_, sleep_calls_
  mutable std::condition_variable changed_;
  Duration elapsed_{0};
  std::multiset<Duration> wakes_;
  std::uint64_t sleep_calls_ = 0;
};

// Polls `condition` in real time until it holds or a generous time-out passes.
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds timeout = std::chrono::seconds{10}) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The UDP games' settings files in a folder of the test's own: F1 24 and 25 and Project Motor Racing
// each sending to a free port of the loopback interface.
class UdpGameFolder {
 public:
  UdpGameFolder()
      : documents_(std::filesystem::temp_directory_path() /
                   ("rt_udp_games_" + std::to_string(std::random_device{}()))) {
    std::filesystem::remove_all(documents_);
    f1_port_ = free_port();
    pmr_port_ = free_port();
    for (auto edition : {gamelink::F1Edition::F1_2024, gamelink::F1Edition::F1_2025}) {
      write(documents_ / gamelink::f1_settings_relative_path(edition),
            "<c><motion><udp enabled=\"true\" sendRate=\"60\" format=\"2024\" port=\"" +
                std::to_string(f1_port_) + "\"/></motion></c>");
    }
    write(*gamelink::pmr_settings_path(documents_),
          "<param name=\"SettingsPreferencesUDPEnabled\" value=\"2\"/>\n"
          "<param name=\"SettingsPreferencesUDPFrequency\" value=\"4\"/>\n"
          "<param name=\"SettingsPreferencesUDPHost\" value=\"127.0.0.1\"/>\n"
          "<param name=\"SettingsPreferencesUDPPort\" value=\"" +
              std::to_string(pmr_port_) + "\"/>\n");
  }
  UdpGameFolder(const UdpGameFolder&) = delete;
  UdpGameFolder& operator=(const UdpGameFolder&) = delete;
  ~UdpGameFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(documents_, ignored);
  }

  [[nodiscard]] gamelink::UdpReaderOptions options() { return {documents_, &ports_}; }
  [[nodiscard]] platform::SocketAddress pmr_address() const {
    return {platform::IpAddress::v4_loopback(), pmr_port_};
  }

 private:
  static std::uint16_t free_port() {
    auto probe = platform::UdpSocket::bind({platform::IpAddress::v4_loopback(), 0});
    return probe->local_address()->port;
  }
  static void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  std::filesystem::path documents_;
  std::uint16_t f1_port_ = 0;
  std::uint16_t pmr_port_ = 0;
  gamelink::PortsConfig ports_;
};

// Runs `attempt(stop)` on a thread of its own and requests the stop once the attempt has been waiting
// 300 ms. What it returned and how long it took to end after the request; nothing when it ended before
// the request.
template <class Attempt>
auto end_by_a_stop(Attempt attempt) {
  using Result = decltype(attempt(std::declval<const std::stop_token&>()));
  std::stop_source stop;
  const auto token = stop.get_token();
  auto running = std::async(std::launch::async, [&] { return attempt(token); });
  std::optional<std::pair<Result, std::chrono::steady_clock::duration>> ended;
  if (running.wait_for(std::chrono::milliseconds{300}) == std::future_status::timeout) {
    const auto requested = std::chrono::steady_clock::now();
    stop.request_stop();
    running.wait();
    const auto took = std::chrono::steady_clock::now() - requested;
    ended.emplace(running.get(), took);
  }
  return ended;
}

}  // namespace telemetry::testing
