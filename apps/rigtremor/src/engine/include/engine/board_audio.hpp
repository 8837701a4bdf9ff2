#pragma once
// The board's own audio output: eight-sample frames from any number of frame rings, mixed and played
// on the output device whose name contains "Tarvik", independent of the effect streams. Once the
// restart watcher is started, a stream that fails (the board was unplugged, the sound server
// restarted) is built again on the device found anew by that word, once it is back.
//
// Threads: the audio host's render thread calls the fill (one try-lock of the sources, no waiting on
// producers: an empty ring plays silence on its channels); the stream's error callback only marks
// the failure; the stream's control thread (audio::RestartableStream, asleep until a failure)
// rebuilds. Producers never take a lock.
// Log target: board::audio_mngr_multi.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "audio/host.hpp"
#include "audio/restartable_stream.hpp"
#include "engine/frame_ring.hpp"
#include "support/clock.hpp"
#include "support/result.hpp"

namespace board {

// What the board's device name contains (exact case, anywhere).
inline constexpr std::string_view kBoardDeviceWord = "Tarvik";

// How the sources' frames are combined, channel by channel.
enum class MixMode : std::uint8_t {
  Sum = 0,       // added in list order, the running sum limited to ±1 after every addition
  Average = 1,   // added, divided by the number of sources (empty ones included), limited to ±1
  Priority = 2,  // the first source, highest priority first, whose sample is not 0.0 (NaN counts)
};

// One input of the mix.
struct FrameSource {
  FrameConsumer consumer;
  std::uint8_t priority = 0;
};

// Adds `source` to `sources`: appended, except in the Priority mode, where the list is kept ordered
// by priority, highest first, equal priorities in registration order.
void add_frame_source(std::vector<FrameSource>& sources, FrameSource source, MixMode mode);

// One mixed frame: pops one frame from every source (an empty ring gives zeros; every source is
// popped even when its frame is not used). No allocation.
AudioFrame mix_sources(std::span<FrameSource> sources, MixMode mode) noexcept;

// Fills an interleaved f32 buffer of `channels` channels: one mixed frame per device frame, its
// channel c on device channel c; device channels beyond 8, samples of a last partial frame, and the
// whole buffer when there is no source, are silence. A NaN is written as silence. No allocation.
void render_frames(std::span<FrameSource> sources, MixMode mode, std::span<float> out,
                   std::uint16_t channels) noexcept;

struct BoardAudioTimings {
  std::chrono::nanoseconds search_interval = std::chrono::seconds{1};          // no board device yet
  std::chrono::nanoseconds config_retry = std::chrono::milliseconds{500};      // default config unreadable
  std::chrono::nanoseconds watcher_interval = std::chrono::milliseconds{500};  // restart watcher's pause
};

// One board audio output: its sources, its flags, the stream in its slot and its restart watcher.
//
// Use: open() (blocks until the device is there), start_restart_watcher(), add sources, play().
class AudioManager {
 public:
  AudioManager(std::shared_ptr<audio::Host> host, MixMode mode,
               support::Clock& clock = support::system_clock(), BoardAudioTimings timings = {});
  // Ends the restart watcher and closes the stream.
  ~AudioManager();
  AudioManager(const AudioManager&) = delete;
  AudioManager& operator=(const AudioManager&) = delete;

  // Sets `running` and opens the board's device into the stream slot: searches every
  // search_interval until a device name contains the word (logged "Searching for Tarvik Board",
  // "Device is : <name>", "Actual Rate is : <rate>"), builds a 32-bit float stream with the device's
  // default channel count and rate (started at once while `playing` is set). Blocks until then, or
  // until `stop` (error "open board audio: stopped"); a stream that cannot be built or started is
  // the audio layer's error text.
  support::Result<void, std::string> open(std::stop_token stop = {});

  // Starts the restart watcher: watcher_interval after a reported failure it logs "Restarting Audio
  // Stream...", searches the device again (every search_interval while it is absent) and replaces
  // the stream ("Audio Stream restarted." on standard output); a failed rebuild is logged as "Failed
  // to recreate audio stream: <text>" and tried again after the next pause. A failure reported
  // before the watcher starts is taken up then. Idempotent.
  void start_restart_watcher();

  // Registers an input of the mix.
  void add_source(FrameConsumer consumer, std::uint8_t priority);

  // Starts playback of the stream in the slot and sets `playing`. False when the slot is empty or
  // the stream does not start.
  bool play();
  // Pauses the stream in the slot and clears `playing`.
  void pause();

  [[nodiscard]] bool running() const;
  [[nodiscard]] bool restart_requested() const;
  [[nodiscard]] bool playing() const;
  // Of the stream in the slot; nothing while there is none.
  [[nodiscard]] std::optional<std::uint32_t> sample_rate() const;
  [[nodiscard]] std::optional<std::uint16_t> channels() const;
  [[nodiscard]] std::optional<std::string> device_name() const;
  // Streams rebuilt by the watcher; buffers played as silence because the sources were busy.
  [[nodiscard]] std::uint64_t restarts() const;
  [[nodiscard]] std::uint64_t silent_buffers() const;

 private:
  struct Shared;
  // One search of the host's devices for the board's.
  audio::Result<std::shared_ptr<audio::Device>> find_board_device();

  std::shared_ptr<audio::Host> host_;
  support::Clock& clock_;
  BoardAudioTimings timings_;
  std::shared_ptr<Shared> shared_;
  std::atomic<std::uint64_t> restarts_{0};
  std::atomic<bool> watcher_started_{false};
  mutable std::mutex stream_mutex_;  // guards stream_ (the stream slot)
  std::unique_ptr<audio::RestartableStream> stream_;
};

}  // namespace board
