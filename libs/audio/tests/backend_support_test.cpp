/*
 * Tests the backend helpers: Renderer splitting one request into callback buffers and converting
 * the callback's format to the device's float, config_supported matching configs against ranges,
 * and ErrorRelay delivering errors on its own thread, once per lost device and never after stop.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/backend/error_relay.hpp"
#include "audio/backend/renderer.hpp"

namespace audio::backend {
namespace {

using namespace std::chrono_literals;

// With at most 4 frames per call, 10 frames come as 4, 4 and 2; the running counter shows the 20
// output samples hold the callback's values in order, with no gap or overlap between calls.
TEST(Renderer, FillsTheWholeRequestInBuffersOfAtMostMaxFrames) {
  Renderer renderer(SampleFormat::F32, SampleFormat::F32, 2, 4);
  std::vector<std::size_t> frames_per_call;
  float next = 0.0f;
  DataCallback data = [&](const OutputBuffer& buffer) {
    frames_per_call.push_back(buffer.frames());
    for (float& sample : buffer.as<float>()) {
      sample = next++;
    }
  };
  std::vector<float> out(2 * 10, -99.0f);
  renderer.render(data, out.data(), 10);
  EXPECT_EQ(frames_per_call, (std::vector<std::size_t>{4, 4, 2}));
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i], static_cast<float>(i));
  }
}

// Each case goes from float into the callback's format and back; 7 frames at most 3 per call take
// 3 calls.
TEST(Renderer, FormatsTheDeviceLacksAreConvertedToFloat) {
  struct Case {
    SampleFormat format;
    float written;   // what the callback writes, through from_f32
    float expected;  // what reaches the device
  };
  // U8 cannot hold 2.0, and the value it stores reads back as 127/128, just below 1.
  const Case cases[] = {{SampleFormat::I8, 0.5f, 0.5f},        {SampleFormat::I64, -0.25f, -0.25f},
                        {SampleFormat::U16, 0.0f, 0.0f},       {SampleFormat::U32, 0.75f, 0.75f},
                        {SampleFormat::U64, -1.0f, -1.0f},     {SampleFormat::F64, 0.125f, 0.125f},
                        {SampleFormat::U8, 2.0f, 127.0f / 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(sample_format_name(c.format));
    Renderer renderer(c.format, SampleFormat::F32, 8, 3);
    int calls = 0;
    DataCallback data = [&](const OutputBuffer& buffer) {
      ++calls;
      EXPECT_EQ(buffer.format(), c.format);
      for (std::size_t i = 0; i < buffer.samples(); ++i) {
        convert_from_f32(&c.written, buffer.format(),
                         static_cast<std::byte*>(buffer.data()) + i * sample_size(buffer.format()), 1);
      }
    };
    std::vector<float> out(8 * 7, -99.0f);
    renderer.render(data, out.data(), 7);
    EXPECT_EQ(calls, 3);
    for (float sample : out) {
      ASSERT_FLOAT_EQ(sample, c.expected);
    }
  }
}

// A config passes when some range has its channel count and a rate within the range's bounds; 512
// frames pass against a range with no buffer limit, and an empty list accepts nothing.
TEST(ConfigSupported, ChannelsMustMatchAndTheRateLieInTheRange) {
  const std::vector<SupportedConfigRange> ranges = {{2, 44'100, 48'000, std::nullopt, SampleFormat::I16},
                                                    {8, 48'000, 48'000, std::nullopt, SampleFormat::F32}};
  EXPECT_TRUE(config_supported(ranges, {2, 44'100, std::nullopt}));
  EXPECT_TRUE(config_supported(ranges, {8, 48'000, 512}));
  EXPECT_FALSE(config_supported(ranges, {8, 44'100, std::nullopt}));
  EXPECT_FALSE(config_supported(ranges, {4, 48'000, std::nullopt}));
  EXPECT_FALSE(config_supported({}, {2, 48'000, std::nullopt}));
}

// Collects errors delivered by a relay.
struct ErrorLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Error> errors;
  // Lets tests check that delivery runs off the reporting thread.
  std::vector<std::thread::id> threads;

  ErrorCallback callback() {
    return [this](const Error& error) {
      std::lock_guard lock(mutex);
      errors.push_back(error);
      threads.push_back(std::this_thread::get_id());
      changed.notify_all();
    };
  }
  // False when count is not reached within 10 s, so a test fails instead of hanging.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return errors.size() >= count; });
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return errors.size();
  }
};

std::string describe(int code) {
  return "code " + std::to_string(code);
}

TEST(ErrorRelay, DeliversAudioThreadReportsOnItsOwnThreadWithTheDeviceInTheMessage) {
  ErrorLog log;
  // describe turns the numeric code into the text in parentheses, as "code 7" shows.
  ErrorRelay relay(log.callback(), "Tarvik! Haptic Core", &describe);
  std::thread audio_thread([&] { relay.report(ErrorKind::Backend, 7); });
  audio_thread.join();
  ASSERT_TRUE(log.wait_for(1));
  std::lock_guard lock(log.mutex);
  EXPECT_EQ(log.errors[0].kind, ErrorKind::Backend);
  EXPECT_EQ(log.errors[0].text(), "output stream (Tarvik! Haptic Core): backend error (code 7)");
  EXPECT_NE(log.threads[0], std::this_thread::get_id());
}

TEST(ErrorRelay, ALostDeviceIsReportedOnce) {
  ErrorLog log;
  ErrorRelay relay(log.callback(), "Seat", &describe);
  relay.report(ErrorKind::DeviceNotAvailable, 1);
  ASSERT_TRUE(log.wait_for(1));
  // The repeated DeviceNotAvailable report must be dropped; waiting for the later Backend error
  // makes the count of 2 meaningful.
  relay.report(ErrorKind::DeviceNotAvailable, 1);
  relay.report(ErrorKind::Backend, 2);  // a later error of another kind still arrives
  ASSERT_TRUE(log.wait_for(2));
  relay.stop();
  std::lock_guard lock(log.mutex);
  ASSERT_EQ(log.errors.size(), 2u);
  EXPECT_EQ(log.errors[0].kind, ErrorKind::DeviceNotAvailable);
  EXPECT_EQ(log.errors[1].kind, ErrorKind::Backend);
}

TEST(ErrorRelay, NothingIsDeliveredAfterStop) {
  ErrorLog log;
  ErrorRelay relay(log.callback(), "Seat", &describe);
  relay.stop();
  relay.report(ErrorKind::Backend, 3);
  // The pause gives a wrongly delivered error time to arrive before the count is checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(log.size(), 0u);
  relay.stop();  // idempotent
}

}  // namespace
}  // namespace audio::backend
