// The WASAPI backend under Wine. Without an audio server Wine lists no endpoint: then the host must
// say so cleanly. When the run provides a PulseAudio server with the seat's null sink (Wine's
// winepulse driver plays into it; RT_AUDIO_EXPECT_SEAT=1 says so), the seat is listed and a stream
// on it is pulled.
#include "audio/wasapi_host.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace audio {
namespace {

using namespace std::chrono_literals;

bool seat_expected() {
  const char* value = std::getenv("RT_AUDIO_EXPECT_SEAT");
  return value != nullptr && std::string(value) == "1";
}

TEST(WasapiHost, ListsRenderEndpointsOrSaysThereAreNone) {
  auto host = make_wasapi_host();
  EXPECT_EQ(host->id(), "wasapi");
  auto devices = host->output_devices();
  if (!devices) {
    // No enumerator at all is a host error, never a crash.
    EXPECT_EQ(devices.error().kind, ErrorKind::HostUnavailable) << devices.error().text();
    return;
  }
  for (const auto& device : *devices) {
    auto name = device->name();
    auto configs = device->supported_output_configs();
    if (configs) {
      for (const auto& range : *configs) {
        EXPECT_GT(range.channels, 0);
        EXPECT_GT(range.min_sample_rate, 0u);
        EXPECT_LE(range.min_sample_rate, range.max_sample_rate);
      }
    }
    std::printf("endpoint: %s\n", name ? name->c_str() : name.error().text().c_str());
  }
  if (devices->empty()) {
    auto fallback = host->default_output_device();
    ASSERT_FALSE(fallback.has_value());
    EXPECT_EQ(fallback.error().kind, ErrorKind::DeviceNotAvailable) << fallback.error().text();
  }
}

TEST(WasapiHost, PlaysOnTheSeatEndpointWhenOneIsProvided) {
  if (!seat_expected()) {
    GTEST_SKIP() << "no audio server for this run";
  }
  auto host = make_wasapi_host();
  auto devices = host->output_devices();
  ASSERT_TRUE(devices.has_value()) << devices.error().text();
  std::shared_ptr<Device> seat;
  for (const auto& device : *devices) {
    if (device->name().value_or("").find("Tarvik! Haptic Core") != std::string::npos) {
      seat = device;
    }
  }
  ASSERT_NE(seat, nullptr) << "the seat endpoint is not listed";
  auto config = seat->default_output_config();
  ASSERT_TRUE(config.has_value()) << config.error().text();
  EXPECT_EQ(config->channels, 8);

  // A format WASAPI's float mix lacks goes through the conversion buffer.
  std::atomic<int> calls{0};
  std::atomic<bool> wrong_size{false};
  auto stream = build_output_stream<std::int16_t>(
      *seat, config->stream_config(),
      [&](std::span<std::int16_t> samples) {
        if (samples.size() % config->channels != 0) {
          wrong_size = true;
        }
        std::fill(samples.begin(), samples.end(), from_f32<std::int16_t>(0.25f));
        calls.fetch_add(1);
      },
      nullptr);
  ASSERT_TRUE(stream.has_value()) << stream.error().text();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls.load(), 0);  // built paused
  ASSERT_TRUE((*stream)->play().has_value());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (calls.load() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(calls.load(), 3);
  ASSERT_TRUE((*stream)->pause().has_value());
  const int paused_at = calls.load();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(calls.load(), paused_at);
  (*stream)->close();
  EXPECT_EQ((*stream)->play().error().kind, ErrorKind::InvalidState);
  EXPECT_FALSE(wrong_size.load());
}

}  // namespace
}  // namespace audio
