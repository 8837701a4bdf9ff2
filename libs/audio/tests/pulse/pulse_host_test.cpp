// End-to-end tests of the PulseAudio backend against a private daemon with null sinks: what the
// streams play is recorded from the sink monitors and checked by measured properties.
#include "audio/pulse_host.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "audio/testing/pulse_server.hpp"
#include "audio/testing/signal.hpp"

namespace audio {
namespace {

using namespace std::chrono_literals;
using testing::CapturedAudio;
using testing::PulseServer;

// Polls the predicate every 10 ms. Returns true once it holds, or false once the timeout (20 s
// unless given) has passed with it still false. The predicate is always checked at least once, so
// even a zero timeout reports a condition that already holds.
template <class Predicate>
bool wait_until(Predicate predicate, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Writes a sine on one channel and silence on the others, in whatever format the stream has.
class SineSource {
 public:
  // The phase moves 2π·frequency/rate per frame: a 50 Hz tone at 48,000 frames per second steps by
  // 2π/960, one period every 960 frames.
  SineSource(std::size_t channel, double amplitude, double frequency, double rate)
      : channel_(channel), amplitude_(amplitude), step_(2 * std::numbers::pi * frequency / rate) {}

  // The returned callback captures this, so the source must outlive any stream that calls it. Each
  // frame takes one sine value, written to the chosen channel with 0 on the others. Every sample
  // is converted from float on its own, and the write pointer moves by the format's sample size,
  // so any interleaved format is filled in place.
  DataCallback callback() {
    return [this](const OutputBuffer& buffer) {
      auto* out = static_cast<std::byte*>(buffer.data());
      const std::size_t size = sample_size(buffer.format());
      for (std::size_t frame = 0; frame < buffer.frames(); ++frame) {
        const auto value = static_cast<float>(amplitude_ * std::sin(phase_));
        // Wrapping the phase into [0, 2π) keeps it small, so the sine stays precise however long
        // the stream plays.
        phase_ = std::fmod(phase_ + step_, 2 * std::numbers::pi);
        for (std::size_t c = 0; c < buffer.channels(); ++c) {
          const float x = c == channel_ ? value : 0.0f;
          convert_from_f32(&x, buffer.format(), out, 1);
          out += size;
        }
      }
      // The largest frame count per call is checked against the configured buffer size; the call
      // count lets tests wait until the stream is pulled.
      largest_buffer_.store(std::max(largest_buffer_.load(), buffer.frames()));
      calls_.fetch_add(1);
    };
  }
  [[nodiscard]] int calls() const { return calls_.load(); }
  [[nodiscard]] std::size_t largest_buffer() const { return largest_buffer_.load(); }

 private:
  std::size_t channel_;
  double amplitude_;
  double step_;
  double phase_ = 0.0;  // touched by the audio thread only
  std::atomic<int> calls_{0};
  std::atomic<std::size_t> largest_buffer_{0};
};

// Collects the errors a stream reports. The callback may run on the stream's thread, so the list
// is guarded by the mutex, and waiters are woken through the condition variable.
struct ErrorSink {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Error> errors;

  ErrorCallback callback() {
    return [this](const Error& error) {
      std::lock_guard lock(mutex);
      errors.push_back(error);
      arrived.notify_all();
    };
  }
  // Returns a copy of the first error, or nullopt if none arrives within timeout. The wait checks
  // the list first, so an error reported before the call is returned at once.
  std::optional<Error> wait_first(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    if (!arrived.wait_for(lock, timeout, [&] { return !errors.empty(); })) {
      return std::nullopt;
    }
    return errors.front();
  }
};

class PulseHostTest : public ::testing::Test {
 protected:
  // Starts a private daemon with the given null sinks, then a host connected to it. gtest's ASSERT
  // may only return from a void function, which is why this returns nothing.
  void start(std::vector<testing::NullSink> sinks) {
    auto server = PulseServer::start(std::move(sinks));
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
    host_ = make_pulse_host({server_->server()});
  }

  // Matches the exact name among the host's output devices. A listing error or no match records a
  // test failure and yields nullptr, which callers check with ASSERT_NE.
  std::shared_ptr<Device> device_named(std::string_view name) {
    auto devices = host_->output_devices();
    EXPECT_TRUE(devices.has_value()) << devices.error().text();
    for (auto& device : devices.value_or(std::vector<std::shared_ptr<Device>>{})) {
      if (device->name().value_or("") == name) {
        return device;
      }
    }
    ADD_FAILURE() << "no device named " << name;
    return nullptr;
  }

  // Records about `seconds` of the sink's monitor while the stream plays.
  CapturedAudio record(std::string_view sink, double seconds, std::uint32_t rate, std::uint16_t channels) {
    auto capture = server_->capture(sink);
    EXPECT_TRUE(capture.has_value()) << capture.error();
    // A failed capture has already been recorded as a test failure; an empty recording is
    // returned.
    if (!capture) {
      return {};
    }
    // The byte count assumes float samples: 0.6 s of 8 channels at 48,000 Hz is 0.6 × 48,000 × 8 ×
    // 4 = 921,600 bytes.
    const auto wanted = static_cast<std::uintmax_t>(seconds * rate * channels * sizeof(float));
    EXPECT_TRUE(wait_until([&] { return (*capture)->bytes_recorded() >= wanted; })) << server_->log();
    auto audio = (*capture)->stop();
    EXPECT_TRUE(audio.has_value()) << audio.error();
    return audio.value_or(CapturedAudio{});
  }

  // The stream plays; once it is well under way, its sink is recorded. A loaded machine may starve
  // the stream during the recording (an underrun leaves a gap that lowers the measured tone): such a
  // recording is made again, a few times at most.
  CapturedAudio play_and_record(OutputStream& stream, const SineSource& source, std::string_view sink,
                                std::uint32_t rate, std::uint16_t channels) {
    // Recording starts only after the stream has been pulled once and has played 300 ms more. Each
    // recording is kept if the underrun count did not change during it. Otherwise it is made
    // again, five recordings at most, and the last is returned even if underruns went on.
    EXPECT_TRUE(stream.play().has_value());
    EXPECT_TRUE(wait_until([&] { return source.calls() > 0; }));
    std::this_thread::sleep_for(300ms);  // the capture starts inside the tone, not at its edge
    CapturedAudio audio;
    for (int attempt = 0; attempt < 5; ++attempt) {
      const auto underruns = stream.underruns();
      audio = record(sink, 0.6, rate, channels);
      if (stream.underruns() == underruns) {
        break;
      }
    }
    return audio;
  }

  // Members are destroyed in reverse order, so host_ goes before server_, and the host is torn
  // down while its daemon still runs.
  std::unique_ptr<PulseServer> server_;
  std::unique_ptr<Host> host_;
};

TEST_F(PulseHostTest, ListsTheSinksByDescriptionWithTheirSampleSpecs) {
  // Sinks are listed in the order they were started, each under its description.
  start({testing::seat_sink(), testing::debug_sink(), testing::s32_sink()});
  auto devices = host_->output_devices();
  ASSERT_TRUE(devices.has_value()) << devices.error().text();
  std::vector<std::string> names;
  for (const auto& device : *devices) {
    names.push_back(device->name().value_or("<unreadable>"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Tarvik! Haptic Core", "Debug Tarvik (Realtek(R) Audio)",
                                             "Tarvik! Haptic Core S32"}));

  // The first sink offers one configuration range, holding only its own spec: 8 channels, 48,000
  // Hz, float samples. That same spec is also its default.
  EXPECT_EQ((*devices)[0]->supported_output_configs().value(),
            (std::vector<SupportedConfigRange>{{8, 48'000, 48'000, std::nullopt, SampleFormat::F32}}));
  EXPECT_EQ((*devices)[0]->default_output_config().value(),
            (SupportedConfig{8, 48'000, std::nullopt, SampleFormat::F32}));
  EXPECT_EQ((*devices)[1]->default_output_config()->channels, 2);
  EXPECT_EQ((*devices)[2]->default_output_config()->format, SampleFormat::I32);

  auto default_device = host_->default_output_device();
  ASSERT_TRUE(default_device.has_value()) << default_device.error().text();
  // The default device only has to carry a readable, nonempty name.
  EXPECT_FALSE((*default_device)->name().value_or("").empty());

  // The default host finds the same daemon through PULSE_SERVER.
  auto platform = default_host();
  EXPECT_EQ(platform->id(), "pulse");
  auto listed = platform->output_devices();
  ASSERT_TRUE(listed.has_value()) << listed.error().text();
  // Three: the same sinks started above.
  EXPECT_EQ(listed->size(), 3u);
}

TEST_F(PulseHostTest, EveryFormatPlaysASineOnOneChannelOfTheEightChannelSinkAndSilenceOnTheOthers) {
  start({testing::seat_sink()});
  auto seat = device_named("Tarvik! Haptic Core");
  ASSERT_NE(seat, nullptr);
  constexpr std::size_t kChannel = 2;
  for (SampleFormat format : kAllSampleFormats) {
    SCOPED_TRACE(sample_format_name(format));
    SineSource source(kChannel, 0.5, 50.0, 48'000);
    ErrorSink errors;
    // For each format, a fresh source and error sink feed an 8-channel stream at 48,000 Hz with a
    // 512-frame buffer. The stream is closed before the checks.
    auto stream = seat->build_output_stream({8, 48'000, 512}, format, source.callback(), errors.callback());
    ASSERT_TRUE(stream.has_value()) << stream.error().text();
    const CapturedAudio audio = play_and_record(**stream, source, "seat_haptics", 48'000, 8);
    (*stream)->close();

    // More than 12,000 frames is a quarter second, 12.5 periods of the 50 Hz tone, enough to
    // measure its amplitude; the recording asks for 0.6 s.
    ASSERT_GT(audio.frames(), 48'000u / 4);
    EXPECT_NEAR(testing::tone_amplitude(audio.channel(kChannel), 50.0, 48'000), 0.5, 0.03);
    for (std::size_t c = 0; c < 8; ++c) {
      if (c != kChannel) {
        // An RMS below 1e-3 of full scale counts as silence.
        EXPECT_LT(testing::rms(audio.channel(c)), 1e-3) << "channel " << c;
      }
    }
    EXPECT_LE(source.largest_buffer(), 512u);  // never more than the configured buffer per callback
    // A loaded machine may starve the stream now and then (an underrun, reported too): no other error.
    for (const auto& error : errors.errors) {
      EXPECT_EQ(error.kind, ErrorKind::Underrun) << error.text();
    }
  }
}

TEST_F(PulseHostTest, AnS32SinkOffersI32AndPlaysIt) {
  start({testing::seat_sink(), testing::s32_sink()});
  auto sink = device_named("Tarvik! Haptic Core S32");
  ASSERT_NE(sink, nullptr);
  // Channels, rate and the I32 format all come from the sink's own default config, so the stream
  // asks for exactly what the sink reports. No error callback is given.
  auto config = sink->default_output_config();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->format, SampleFormat::I32);

  SineSource source(5, 0.25, 50.0, config->sample_rate);
  auto stream =
      sink->build_output_stream(config->stream_config(), config->format, source.callback(), nullptr);
  ASSERT_TRUE(stream.has_value()) << stream.error().text();
  const CapturedAudio audio =
      play_and_record(**stream, source, "seat_s32", config->sample_rate, config->channels);
  EXPECT_NEAR(testing::tone_amplitude(audio.channel(5), 50.0, config->sample_rate), 0.25, 0.02);
  // The tone must be 0.25 within 0.02 on channel 5, and channel 0 must stay silent.
  EXPECT_LT(testing::rms(audio.channel(0)), 1e-3);
}

TEST_F(PulseHostTest, UnloadingTheSinkFailsThePlayingStreamThroughTheErrorCallback) {
  start({testing::seat_sink(), testing::debug_sink()});
  auto seat = device_named("Tarvik! Haptic Core");
  ASSERT_NE(seat, nullptr);
  SineSource source(0, 0.5, 50.0, 48'000);
  ErrorSink errors;
  auto stream =
      seat->build_output_stream({8, 48'000, 512}, SampleFormat::F32, source.callback(), errors.callback());
  ASSERT_TRUE(stream.has_value()) << stream.error().text();
  // The sink is unloaded only after the stream has been pulled, so the loss hits a stream that is
  // playing.
  ASSERT_TRUE((*stream)->play().has_value());
  ASSERT_TRUE(wait_until([&] { return source.calls() > 0; }));

  // Sinks are unloaded by their sink name, the one captures use, not by their description.
  ASSERT_TRUE(server_->unload_sink("seat_haptics").has_value());
  // The error must arrive through the callback within 20 s of wall time, as DeviceNotAvailable,
  // with the daemon's reason in its text.
  const auto error = errors.wait_first(20s);
  ASSERT_TRUE(error.has_value()) << "no stream error after the sink was unloaded";
  EXPECT_EQ(error->kind, ErrorKind::DeviceNotAvailable);
  EXPECT_EQ(error->text(), "output stream (Tarvik! Haptic Core): device not available (Entity killed)");

  // The stream did not move to the other sink, and cannot play again.
  EXPECT_EQ((*stream)->play().error().kind, ErrorKind::DeviceNotAvailable);
  (*stream)->close();
  // The stream reports one error over its whole life: the refused play and the close add none.
  EXPECT_EQ(errors.errors.size(), 1u);
  auto remaining = host_->output_devices();
  ASSERT_TRUE(remaining.has_value());
  // Only the debug sink remains listed.
  ASSERT_EQ(remaining->size(), 1u);
  EXPECT_EQ((*remaining)[0]->name().value_or(""), "Debug Tarvik (Realtek(R) Audio)");

  // A device record taken before the unload cannot build any more.
  auto rebuilt = seat->build_output_stream({8, 48'000, 512}, SampleFormat::F32, source.callback(), nullptr);
  ASSERT_FALSE(rebuilt.has_value());
  EXPECT_EQ(rebuilt.error().kind, ErrorKind::DeviceNotAvailable);
}

TEST_F(PulseHostTest, AnAudioThreadStalledLongerThanTheQueueIsAnUnderrunCountedAndReportedAndPlayGoesOn) {
  start({testing::seat_sink()});
  auto device = device_named("Tarvik! Haptic Core");
  ASSERT_NE(device, nullptr);
  // The stall flag lets the test make exactly one callback sleep.
  std::atomic<bool> stall{false};
  std::atomic<int> calls{0};
  ErrorSink errors;
  auto stream = device->build_output_stream(
      {8, 48'000, 512}, SampleFormat::F32,
      [&](const OutputBuffer& buffer) {
        const auto out = buffer.as<float>();
        std::fill(out.begin(), out.end(), 0.1f);
        calls.fetch_add(1);
        // exchange clears the flag in the same step that reads it, so only one callback sleeps.
        if (stall.exchange(false)) {
          // Holds the stream's thread far longer than its queue (at most ~85 ms) lasts.
          std::this_thread::sleep_for(500ms);
        }
      },
      errors.callback());
  ASSERT_TRUE(stream.has_value()) << stream.error().text();
  ASSERT_TRUE((*stream)->play().has_value());
  // More than ten calls come first, so the stall hits a stream already in steady state.
  ASSERT_TRUE(wait_until([&] { return calls.load() > 10; }));
  const auto before = (*stream)->underruns();
  stall = true;
  // The stall must raise the stream's underrun count.
  ASSERT_TRUE(wait_until([&] { return (*stream)->underruns() > before; })) << server_->log();
  // Callbacks are still running, so the error list is read under its mutex.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(errors.mutex);
    return std::any_of(errors.errors.begin(), errors.errors.end(),
                       [](const Error& e) { return e.kind == ErrorKind::Underrun; });
  }));
  {
    std::lock_guard lock(errors.mutex);
    for (const auto& error : errors.errors) {
      EXPECT_EQ(error.kind, ErrorKind::Underrun) << error.text();
      // Every error must be an underrun whose text names the stream, the device and the new target
      // length.
      EXPECT_NE(error.text().find("output stream (Tarvik! Haptic Core): underrun (target length now "),
                std::string::npos)
          << error.text();
    }
  }
  const int after = calls.load();
  // Ten more calls after the check show that playback went on after the underrun.
  EXPECT_TRUE(wait_until([&] { return calls.load() > after + 10; })) << "the stream did not go on";
}

// Notes when the data callback runs and how many frames it writes; writes a tone on one channel once
// told to, silence before.
class BatchWatch {
 public:
  // Room for 16,384 call records; later calls are not noted, though the callback still writes
  // audio.
  static constexpr std::size_t kCapacity = 1 << 14;

  BatchWatch(std::size_t channel, double rate)
      : channel_(channel), step_(2 * std::numbers::pi * 50.0 / rate) {}

  DataCallback callback() {
    // Writes a 0.5-amplitude 50 Hz tone on the chosen channel once loud, and zeros everywhere
    // else. The phase advances even while silent, so the tone starts wherever its period has
    // reached.
    return [this](const OutputBuffer& buffer) {
      const auto out = buffer.as<float>();
      const std::size_t channels = buffer.channels();
      const bool loud = loud_.load();
      for (std::size_t frame = 0; frame < buffer.frames(); ++frame) {
        for (std::size_t c = 0; c < channels; ++c) {
          out[frame * channels + c] =
              loud && c == channel_ ? static_cast<float>(0.5 * std::sin(phase_)) : 0.0f;
        }
        phase_ += step_;
      }
      // The entry is written before count_ is stored, so a reader that loads count_ finds every
      // entry below it complete. Only the callback writes.
      const auto index = count_.load();
      if (index < kCapacity) {
        calls_[index] = {std::chrono::steady_clock::now(), buffer.frames()};
        count_.store(index + 1);
      }
    };
  }
  void make_loud() { loud_ = true; }
  [[nodiscard]] std::size_t calls() const { return count_.load(); }

  // Frames per batch of calls (calls less than 5 ms apart) since `from`, leaving out the batch that
  // was under way then.
  [[nodiscard]] std::vector<std::size_t> batches_since(std::chrono::steady_clock::time_point from) const {
    // A new batch opens at each gap of more than 5 ms between calls. Frames of calls at or after
    // from go to the open batch. Calls before the first gap are never counted, since no batch is
    // open yet. For calls at 0, 2, 20 and 21 ms with from at 0, the first two are skipped and the
    // last two form one batch.
    std::vector<std::size_t> batches;
    const std::size_t count = count_.load();
    std::optional<std::chrono::steady_clock::time_point> previous;
    for (std::size_t i = 0; i < count; ++i) {
      const auto [at, frames] = calls_[i];
      if (previous && at - *previous > 5ms) {
        batches.push_back(0);
      }
      previous = at;
      if (at >= from && !batches.empty()) {
        batches.back() += frames;
      }
    }
    // Removes the batches that lie wholly before from and so gathered no frames.
    std::erase(batches, 0u);
    return batches;
  }

 private:
  std::size_t channel_;
  double step_;
  double phase_ = 0.0;  // the audio thread's
  std::atomic<bool> loud_{false};
  std::array<std::pair<std::chrono::steady_clock::time_point, std::size_t>, kCapacity> calls_{};
  std::atomic<std::size_t> count_{0};
};

// The first frame of `samples` from which 5 ms are clearly not silent.
std::optional<std::size_t> onset(const std::vector<float>& samples, std::uint32_t rate) {
  // The window is 5 ms, 240 frames at 48,000 Hz. It moves by a quarter window, 60 frames, so the
  // onset is found within 1.25 ms. A 0.5-amplitude sine has an RMS of about 0.354, well over the
  // 0.1 threshold.
  const std::size_t window = rate / 200;
  for (std::size_t at = 0; at + window <= samples.size(); at += window / 4) {
    if (testing::rms(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                        samples.begin() + static_cast<std::ptrdiff_t>(at + window))) > 0.1) {
      return at;
    }
  }
  return std::nullopt;
}

// The latency the server has set the sink to ("configured" in pactl's list), in microseconds.
std::optional<long> configured_sink_latency_us(PulseServer& server) {
  // Takes the first "configured " in pactl's sink listing, which is the first sink's value. strtol
  // reads the digits after it and yields 0 if there are none.
  const auto listing = server.pactl({"list", "sinks"});
  if (!listing) {
    return std::nullopt;
  }
  const auto at = listing->find("configured ");
  if (at == std::string::npos) {
    return std::nullopt;
  }
  return std::strtol(listing->c_str() + at + std::string_view("configured ").size(), nullptr, 10);
}

TEST_F(PulseHostTest, AnIdleStreamIsAskedForHalfASecondAtATimeAndOnceBackIsHeardAsSoonAsAPlainStream) {
  start({testing::seat_sink()});
  auto seat = device_named("Tarvik! Haptic Core");
  ASSERT_NE(seat, nullptr);
  // Both streams play on the seat sink, the idle one on channel 0 and the plain one on channel 7,
  // so they share its latency.
  BatchWatch idle(0, 48'000);
  BatchWatch plain(7, 48'000);
  auto idle_stream = seat->build_output_stream({8, 48'000, 512}, SampleFormat::F32, idle.callback(), nullptr);
  auto plain_stream =
      seat->build_output_stream({8, 48'000, 512}, SampleFormat::F32, plain.callback(), nullptr);
  ASSERT_TRUE(idle_stream.has_value()) << idle_stream.error().text();
  ASSERT_TRUE(plain_stream.has_value()) << plain_stream.error().text();
  const auto sink_latency_before = configured_sink_latency_us(*server_);
  ASSERT_TRUE(sink_latency_before.has_value());
  // started is taken before the idle stream plays, so all of its pulls fall after it.
  const auto started = std::chrono::steady_clock::now();
  (*idle_stream)->set_idle(true);
  ASSERT_TRUE((*idle_stream)->play().has_value());
  // Once the idle stream is asked for large batches, the sink's latency is still that of the streams
  // already on it (the fixture's keep-alive asks for a few ms), not the sink's smallest, which would
  // wake the server thousands of times a second for a stream that plays silence.
  ASSERT_TRUE(wait_until([&] {
    const auto batches = idle.batches_since(started);
    return std::ranges::any_of(batches, [](std::size_t frames) { return frames >= 4'800; });
  }));
  EXPECT_GE(configured_sink_latency_us(*server_).value_or(0), *sink_latency_before);
  ASSERT_TRUE((*plain_stream)->play().has_value());
  ASSERT_TRUE(wait_until([&] { return idle.calls() > 0 && plain.calls() > 0; }));
  // settled lies 0.5 s ahead and the sleep runs to 2 s, so batches are counted over the last 1.5
  // s, once both streams have settled.
  const auto settled = std::chrono::steady_clock::now() + 500ms;
  std::this_thread::sleep_until(settled + 1500ms);

  // The plain stream is asked for a buffer at a time; the idle one for about half a second at once.
  const auto plain_batches = plain.batches_since(settled);
  const auto idle_batches = idle.batches_since(settled);
  // Over 1.5 s, the plain stream must run more than 20 batches, none over 2,048 frames; the idle
  // one at most 8.
  ASSERT_GT(plain_batches.size(), 20u);
  EXPECT_LE(*std::ranges::max_element(plain_batches), 2048u);
  ASSERT_FALSE(idle_batches.empty());
  EXPECT_LE(idle_batches.size(), 8u);
  for (const std::size_t frames : idle_batches) {
    EXPECT_GE(frames, 4'800u) << "a batch of less than 0.1 s";
  }

  // Both turn loud at once, the idle one leaving idle: it is heard no later than the plain one but
  // for the time a buffer takes, not after the second it had queued.
  auto capture = server_->capture("seat_haptics");
  ASSERT_TRUE(capture.has_value()) << capture.error();
  // 48,000 × 32 bytes is one second of 8 float channels. Waiting for 0.2 s (307,200 bytes) makes
  // sure the capture runs before the tones start.
  ASSERT_TRUE(wait_until([&] { return (*capture)->bytes_recorded() > 48'000u * 32 / 5; }));
  plain.make_loud();
  idle.make_loud();
  (*idle_stream)->set_idle(false);
  // 1.5 s more (2,304,000 bytes) are recorded after both turn loud.
  const auto wanted = (*capture)->bytes_recorded() + 48'000u * 32 * 3 / 2;
  ASSERT_TRUE(wait_until([&] { return (*capture)->bytes_recorded() >= wanted; }));
  auto audio = (*capture)->stop();
  ASSERT_TRUE(audio.has_value()) << audio.error();
  const auto heard_plain = onset(audio->channel(7), audio->rate);
  const auto heard_idle = onset(audio->channel(0), audio->rate);
  ASSERT_TRUE(heard_plain.has_value());
  ASSERT_TRUE(heard_idle.has_value()) << "the tone of the stream that idled was not heard";
  // The frame difference is divided by the rate: an idle onset 1,200 frames later is 0.025 s.
  // RecordProperty puts the figure in the test's XML report.
  const double later_s = (static_cast<double>(*heard_idle) - static_cast<double>(*heard_plain)) / audio->rate;
  RecordProperty("later_than_plain_ms", static_cast<int>(later_s * 1000.0));
  EXPECT_LT(later_s, 0.25);
  // The plain stream must still have been pulled in the last 300 ms.
  EXPECT_GT(plain.batches_since(std::chrono::steady_clock::now() - 300ms).size(), 0u);
}

TEST_F(PulseHostTest, APausedStreamIsNotPulledAndAClosedOneRefusesToPlay) {
  start({testing::seat_sink()});
  auto seat = device_named("Tarvik! Haptic Core");
  ASSERT_NE(seat, nullptr);
  SineSource source(0, 0.5, 50.0, 48'000);
  auto stream = seat->build_output_stream({8, 48'000, 512}, SampleFormat::I16, source.callback(), nullptr);
  ASSERT_TRUE(stream.has_value()) << stream.error().text();
  // No pull in the 200 ms after the build.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(source.calls(), 0);  // built paused

  ASSERT_TRUE((*stream)->play().has_value());
  ASSERT_TRUE(wait_until([&] { return source.calls() > 0; }));
  ASSERT_TRUE((*stream)->pause().has_value());
  const int paused_at = source.calls();
  // After the pause, the call count stays put for 300 ms.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(source.calls(), paused_at);

  ASSERT_TRUE((*stream)->play().has_value());
  EXPECT_TRUE(wait_until([&] { return source.calls() > paused_at; }));
  (*stream)->close();
  // A closed stream gives InvalidState, while the stream whose sink was lost gave
  // DeviceNotAvailable.
  EXPECT_EQ((*stream)->play().error().kind, ErrorKind::InvalidState);
}

TEST_F(PulseHostTest, ConfigurationsTheSinkDoesNotHaveAreRefused) {
  start({testing::seat_sink()});
  auto seat = device_named("Tarvik! Haptic Core");
  ASSERT_NE(seat, nullptr);
  auto noop = [](const OutputBuffer&) {};
  // The sink has only 8 channels at 48,000 Hz. Asking for 2 channels, or for 44,100 Hz, is refused
  // at build time with UnsupportedConfig; no buffer size is given.
  EXPECT_EQ(
      seat->build_output_stream({2, 48'000, std::nullopt}, SampleFormat::F32, noop, nullptr).error().kind,
      ErrorKind::UnsupportedConfig);
  EXPECT_EQ(
      seat->build_output_stream({8, 44'100, std::nullopt}, SampleFormat::F32, noop, nullptr).error().kind,
      ErrorKind::UnsupportedConfig);
}

TEST(PulseHost, WithoutAServerListingFailsAsHostUnavailable) {
  auto host = make_pulse_host({"unix:/nonexistent/rigtremor/pulse/native", "rigtremor-test", 5s});
  auto devices = host->output_devices();
  // With no daemon at the socket, both the listing and the default device fail as HostUnavailable
  // rather than giving an empty list.
  ASSERT_FALSE(devices.has_value());
  EXPECT_EQ(devices.error().kind, ErrorKind::HostUnavailable);
  EXPECT_EQ(host->default_output_device().error().kind, ErrorKind::HostUnavailable);
}

}  // namespace
}  // namespace audio
