#pragma once
// Shared helpers of the recording and replay tests: a log capture plugged into the real loggers, a
// temporary folder, recordings read back with the real reader, sample car states.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <zlib.h>

#include "support/clock.hpp"
#include "support/log.hpp"
#include "support/testing/stepping_clock.hpp"
#include "telemetry/car_state.hpp"
#include "telemetry/recorder_gzip.hpp"
#include "telemetry/replay_reader.hpp"

namespace telemetry::testing {

// Collects "level target: message" lines from every logger while it lives.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>(*this)) { support::configure_logging({sink_}, "debug"); }
  ~LogCapture() {
    support::configure_logging({std::make_shared<spdlog::sinks::stderr_color_sink_mt>()}, "error");
  }

  // Number of captured lines containing `text`.
  int count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& line : lines_) {
      n += line.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
  }

  // Waits (real time, generous) until at least `times` lines contain `text`.
  bool wait_for(std::string_view text, int times = 1,
                std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      int n = 0;
      for (const auto& line : lines_) {
        n += line.find(text) != std::string::npos ? 1 : 0;
      }
      return n >= times;
    });
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    explicit Sink(LogCapture& owner) : owner_(owner) {}

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::string line(spdlog::level::to_string_view(msg.level).data(),
                       spdlog::level::to_string_view(msg.level).size());
      line += " ";
      line.append(msg.logger_name.data(), msg.logger_name.size());
      line += ": ";
      line.append(msg.payload.data(), msg.payload.size());
      {
        std::lock_guard lock(owner_.mutex_);
        owner_.lines_.push_back(std::move(line));
      }
      owner_.changed_.notify_all();
    }
    void flush_() override {}

   private:
    LogCapture& owner_;
  };

  mutable std::mutex mutex_;  // guards lines_
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::shared_ptr<Sink> sink_;
};

// A fresh folder under the system's temp folder, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() / ("rt_" + std::string(info->test_suite_name()) + "_" +
                                                      info->name() + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every line of a recording file, read with the replay's reader; fails the test on a read error.
inline std::vector<std::string> recording_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  auto file = ReplayFile::open(path);
  EXPECT_TRUE(file.has_value()) << path;
  if (!file) {
    return lines;
  }
  auto reader = ReplayLineReader::create(std::move(*file)).value();
  for (;;) {
    auto line = reader.next_line();
    EXPECT_TRUE(line.has_value()) << (line ? "" : line.error().message);
    if (!line || !*line) {
      return lines;
    }
    lines.emplace_back(**line);
  }
}

// True when the file is a complete, valid gzip file: `gzip -t` where a POSIX shell has it, else
// zlib's own gzip reading (apart from our writer) through every member to its end.
inline bool gzip_tool_accepts(const std::filesystem::path& path) {
  if (RT_HOST_SHELL) {
    return std::system(("gzip -t '" + path.string() + "' 2>/dev/null").c_str()) == 0;
  }
  auto bytes = read_bytes(path);
  if (bytes.empty()) {
    return false;
  }
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
    return false;
  }
  stream.next_in = bytes.data();
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::vector<unsigned char> out(1 << 16);
  int status = Z_OK;
  while (true) {
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      if (stream.avail_in == 0) {
        break;
      }
      inflateReset(&stream);  // the next member
      continue;
    }
    if (status != Z_OK) {
      break;
    }
  }
  inflateEnd(&stream);
  return status == Z_STREAM_END;
}

using support::testing::SteppingClock;

// A gzip recording of `lines`, each ended by a line feed.
inline std::vector<std::uint8_t> recording_of(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += '\n';
  }
  return gzip_bytes(text).value();
}

// A car state with distinct values everywhere, varied by `i`.
inline CarState sample_car_state(int i) {
  CarState c;
  c.game = Game::AssettoCorsaCompetizione;
  c.lap = static_cast<std::uint32_t>(2 + i / 100);
  c.ms_since_last_update = 8.25 + i % 3;
  c.ms_since_epoch = 1'700'000'000'000ull + static_cast<std::uint64_t>(i) * 9;
  c.speed_kph = 100.5f + static_cast<float>(i) * 0.25f;
  c.rpm = 5000 + i;
  c.max_rpm = 7800;
  c.gear = 1 + i % 6;
  c.abs = i % 4 == 0;
  c.yaw_delta = 0.001f * static_cast<float>(i % 7);
  c.yaw_rate = 0.1f;
  c.heading = {0.5f, 28.64789f};
  c.velocity_vector = {1.5f, 0.0f, -27.25f};
  c.wheels.front_left = {0.1f, 0.02f, 0.045f, std::nullopt};
  c.wheels.front_right = {0.2f, 0.03f, 0.046f, std::nullopt};
  c.wheels.rear_left = {0.3f, 0.04f, 0.047f, 0.5f};
  c.wheels.rear_right = {0.4f, 0.05f, 0.048f, std::nullopt};
  c.acceleration_vector = {{9.81f, 1.0f}, {-4.905f, -0.5f}, {0.5f, 0.05f}};
  c.driver_input = {0.75f, 0.0f, {-0.25f, -14.323945f}, 0.0f};
  return c;
}

}  // namespace telemetry::testing
