/*
 * Drives the board's audio output. It searches for a device whose name contains the board word,
 * opens a restartable F32 stream on it, and in the stream's data callback mixes one frame from
 * each registered frame ring into every device frame. Shared holds the state that the data and
 * error callbacks touch, and those callbacks keep their own shared_ptr to it. add_source inserts
 * rings under sources_mutex, while the callback only try-locks that mutex and plays counted
 * silence when it can't get it. play, pause and the config getters act only once open has
 * installed a stream; start_restart_watcher may be called before or after open.
 */
#include "engine/board_audio.hpp"

#include <algorithm>
#include <array>

#include "console.hpp"
#include "support/log.hpp"

namespace board {

// State shared by the manager and the stream's callbacks; the atomics are read by the getters
// without any lock.
struct AudioManager::Shared {
  explicit Shared(MixMode mode) : mix_mode(mode) {}

  const MixMode mix_mode;
  std::mutex sources_mutex;  // guards sources
  std::vector<FrameSource> sources;
  // Set by open; cleared by on_error on any error that is not an underrun.
  std::atomic<bool> running{false};
  // Set on a stream error or a failed rebuild; cleared when the next restart attempt begins.
  std::atomic<bool> restart_requested{false};
  // Passed to RestartableStream::open, so a stream opened again starts playing if the previous one
  // was playing.
  std::atomic<bool> playing{false};
  // Counts device buffers zero-filled because the callback could not take sources_mutex.
  std::atomic<std::uint64_t> silent_buffers{0};
};

namespace {

// Frames per device buffer asked of the host. The producers' rings hold 512 frames: a host that
// fills its queue in bursts of its buffer size (PulseAudio asks for a few buffers at a time) must
// never want more than a ring holds in one burst, or a producer's signal gets gaps and slows down.
// WASAPI's shared mode raises it to its engine period (10 ms).
constexpr std::uint32_t kBoardBufferFrames = 128;

// The logger is built on the first call only, as a function-local static.
const std::shared_ptr<spdlog::logger>& board_audio_log() {
  static const auto logger = support::logger("board::audio_mngr_multi");
  return logger;
}

float limit(float x) {
  return std::clamp(x, -1.0f, 1.0f);
}

// NaN and anything beyond ±1 never reach the device.
float device_sample(float x) {
  return audio::limit_sample(x);
}

}  // namespace

// In Priority mode the list stays sorted by descending priority. A new source goes before the
// first one of lower priority, so sources of equal priority keep their insertion order. Example:
// priorities [3, 1] plus 2 gives [3, 2, 1], and a further 1 lands after the existing 1. Other
// modes keep insertion order.
void add_frame_source(std::vector<FrameSource>& sources, FrameSource source, MixMode mode) {
  if (mode != MixMode::Priority) {
    sources.push_back(std::move(source));
    return;
  }
  const auto after = std::find_if(sources.begin(), sources.end(),
                                  [&](const FrameSource& s) { return s.priority < source.priority; });
  sources.insert(after, std::move(source));
}

// Every source pops exactly one frame, even in Priority mode where its samples may go unused, so
// each ring drains at one frame per device frame. In Sum mode the clamp runs after each addition:
// 0.8 + 0.7 gives 1.0, then adding −0.5 gives 0.5 and not 1.0. In Average mode the sum is divided
// by the count of sources, empty rings included: 0.6 and 0 give 0.3.
AudioFrame mix_sources(std::span<FrameSource> sources, MixMode mode) noexcept {
  AudioFrame out;
  // Marks the channels already claimed in Priority mode. For each channel the first source in list
  // order with a nonzero sample wins, which is the highest priority under add_frame_source's
  // ordering.
  std::array<bool, 8> taken{};
  for (FrameSource& source : sources) {
    AudioFrame frame;
    source.consumer.pop(frame);  // an empty ring leaves the zeros
    for (std::size_t c = 0; c < out.samples.size(); ++c) {
      switch (mode) {
        case MixMode::Sum:
          out.samples[c] = limit(out.samples[c] + frame.samples[c]);
          break;
        case MixMode::Average:
          out.samples[c] += frame.samples[c];
          break;
        case MixMode::Priority:
          if (!taken[c] && frame.samples[c] != 0.0f) {
            out.samples[c] = frame.samples[c];
            taken[c] = true;
          }
          break;
      }
    }
  }
  // With no sources nothing is divided, and the default frame is returned as it is.
  if (mode == MixMode::Average && !sources.empty()) {
    const auto count = static_cast<float>(sources.size());
    for (float& sample : out.samples) {
      sample = limit(sample / count);
    }
  }
  return out;
}

// Fills an interleaved buffer. Device channels beyond the eight mixed ones, and any floats after
// the last whole frame, are zeroed. With no sources or zero channels the whole buffer is zeroed.
// Example: 10 channels and 256 floats give 25 frames; channels 8 and 9 of each frame are 0, and
// the final 6 floats are 0.
void render_frames(std::span<FrameSource> sources, MixMode mode, std::span<float> out,
                   std::uint16_t channels) noexcept {
  const std::size_t frames = channels == 0 || sources.empty() ? 0 : out.size() / channels;
  const std::size_t reached = std::min<std::size_t>(channels, 8);
  for (std::size_t f = 0; f < frames; ++f) {
    const AudioFrame mixed = mix_sources(sources, mode);
    float* frame = out.data() + f * channels;
    for (std::size_t c = 0; c < reached; ++c) {
      frame[c] = device_sample(mixed.samples[c]);
    }
    std::fill(frame + reached, frame + channels, 0.0f);
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(frames * channels), out.end(), 0.0f);
}

AudioManager::AudioManager(std::shared_ptr<audio::Host> host, MixMode mode, support::Clock& clock,
                           BoardAudioTimings timings)
    : host_(std::move(host)), clock_(clock), timings_(timings), shared_(std::make_shared<Shared>(mode)) {}

// The stream is moved out under stream_mutex_ and stopped after the lock is released, the same
// pattern open uses for a stream it replaces.
AudioManager::~AudioManager() {
  std::unique_ptr<audio::RestartableStream> stream;
  {
    std::lock_guard lock(stream_mutex_);
    stream.swap(stream_);
  }
  if (stream) {
    stream->stop();
  }
}

audio::Result<std::shared_ptr<audio::Device>> AudioManager::find_board_device() {
  board_audio_log()->debug("Searching for Tarvik Board");
  return audio::find_output_device(*host_, kBoardDeviceWord, [](std::string_view name) {
    return name.find(kBoardDeviceWord) != std::string_view::npos;
  });
}

// Blocks until a board device with a default output config is found. It waits config_retry when
// the device is found without a config and search_interval when no device is found. A stop request
// during either wait returns failure.
support::Result<void, std::string> AudioManager::open(std::stop_token stop) {
  shared_->running = true;
  std::shared_ptr<audio::Device> device;
  for (;;) {
    if (auto found = find_board_device()) {
      device = std::move(*found);
      if (device->default_output_config()) {
        break;
      }
      if (!clock_.sleep_for(timings_.config_retry, stop)) {
        return support::fail(std::string("open board audio: stopped"));
      }
      continue;
    }
    if (!clock_.sleep_for(timings_.search_interval, stop)) {
      return support::fail(std::string("open board audio: stopped"));
    }
  }

  std::shared_ptr<Shared> shared = shared_;
  audio::RestartableStreamSetup setup;
  setup.find_device = [this] { return find_board_device(); };
  // Keeps the device's default channel count and rate but asks for 128-frame buffers.
  setup.choose_config = [](audio::Device& found) -> audio::Result<audio::StreamConfig> {
    board_audio_log()->debug("Device is : {}", found.name().value_or(std::string()));
    auto config = found.default_output_config();
    if (!config) {
      return support::fail(std::move(config.error()));
    }
    board_audio_log()->debug("Actual Rate is : {}", config->sample_rate);
    return audio::StreamConfig{config->channels, config->sample_rate, kBoardBufferFrames};
  };
  setup.format = audio::SampleFormat::F32;
  setup.data = [shared](const audio::OutputBuffer& buffer) {
    const auto out = buffer.as<float>();
    // try_to_lock means the audio callback never waits for add_source. A missed lock costs one
    // silent buffer instead of a blocked device thread.
    std::unique_lock lock(shared->sources_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
      std::fill(out.begin(), out.end(), 0.0f);
      shared->silent_buffers.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    render_frames(shared->sources, shared->mix_mode, out, buffer.channels());
  };
  // Underruns are only logged. Any other error flags a restart and clears running.
  setup.on_error = [shared](const audio::Error& error) {
    if (error.kind == audio::ErrorKind::Underrun) {
      board_audio_log()->warn("Audio stream underrun: {}", error.text());
      return;
    }
    board_audio_log()->error("Restarting AudioThread due to error: {}", error.text());
    shared->restart_requested = true;
    shared->running = false;
  };
  // Captures this for restarts_, so it relies on the manager outliving the stream, which the
  // destructor stops.
  setup.on_restart = [this, shared](audio::RestartEvent event, const audio::Error* error) {
    switch (event) {
      case audio::RestartEvent::Attempt:
        shared->restart_requested = false;
        board_audio_log()->debug("Restarting Audio Stream...");
        break;
      case audio::RestartEvent::DeviceAbsent:
        break;
      case audio::RestartEvent::BuildFailed:
        board_audio_log()->error("Failed to recreate audio stream: {}",
                                 error != nullptr ? error->text() : std::string());
        shared->restart_requested = true;  // tried again after the next pause
        break;
      case audio::RestartEvent::Restored:
        // Printed before it counts: whoever sees the count sees the line.
        engine_detail::print_line("Audio Stream restarted.");
        restarts_.fetch_add(1);
        break;
    }
  };
  setup.policy = audio::RestartPolicy::OnAnyError;
  // Restarts stay disabled until start_restart_watcher has run; if it runs later, it enables them
  // on the installed stream.
  setup.restarts_enabled = watcher_started_.load();
  setup.clock = &clock_;
  setup.retry_interval = timings_.watcher_interval;
  setup.search_interval = timings_.search_interval;
  auto stream = audio::RestartableStream::open(std::move(setup), device, shared_->playing.load());
  if (!stream) {
    return support::fail(stream.error().text());
  }
  // The new stream is swapped in under the lock, and the old one is stopped after the lock is
  // released.
  std::unique_ptr<audio::RestartableStream> previous;
  {
    std::lock_guard lock(stream_mutex_);
    previous.swap(stream_);
    stream_ = std::move(*stream);
  }
  if (previous) {
    previous->stop();
  }
  return {};
}

// Records the flag for later opens, then enables restarts on the stream already installed.
void AudioManager::start_restart_watcher() {
  watcher_started_ = true;
  std::lock_guard lock(stream_mutex_);
  if (stream_) {
    stream_->enable_restarts();
  }
}

void AudioManager::add_source(FrameConsumer consumer, std::uint8_t priority) {
  std::lock_guard lock(shared_->sources_mutex);
  add_frame_source(shared_->sources, FrameSource{std::move(consumer), priority}, shared_->mix_mode);
}

// playing is set only when the stream accepts play; without a stream the call returns false.
bool AudioManager::play() {
  std::lock_guard lock(stream_mutex_);
  if (!stream_ || !stream_->play()) {
    return false;
  }
  shared_->playing = true;
  return true;
}

// Clears playing even without a stream, so a later open starts paused.
void AudioManager::pause() {
  std::lock_guard lock(stream_mutex_);
  shared_->playing = false;
  if (stream_) {
    (void)stream_->pause();
  }
}

bool AudioManager::running() const {
  return shared_->running.load();
}

bool AudioManager::restart_requested() const {
  return shared_->restart_requested.load();
}

bool AudioManager::playing() const {
  return shared_->playing.load();
}

// nullopt until open has installed a stream; the same holds for channels and device_name.
std::optional<std::uint32_t> AudioManager::sample_rate() const {
  std::lock_guard lock(stream_mutex_);
  return stream_ ? std::optional<std::uint32_t>(stream_->config().sample_rate) : std::nullopt;
}

std::optional<std::uint16_t> AudioManager::channels() const {
  std::lock_guard lock(stream_mutex_);
  return stream_ ? std::optional<std::uint16_t>(stream_->config().channels) : std::nullopt;
}

std::optional<std::string> AudioManager::device_name() const {
  std::lock_guard lock(stream_mutex_);
  return stream_ ? std::optional<std::string>(stream_->device_name()) : std::nullopt;
}

std::uint64_t AudioManager::restarts() const {
  return restarts_.load();
}

std::uint64_t AudioManager::silent_buffers() const {
  return shared_->silent_buffers.load();
}

}  // namespace board
