#pragma once
// A scripted host for tests: devices with chosen names (or names that fail to read), configuration
// ranges, defaults and failures. Streams are not driven by a clock: the test pulls buffers, which
// calls the data callback on the test's thread, and injects failures with unplug() or fail().
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/host.hpp"

namespace audio::fake {

struct DeviceScript {
  std::optional<std::string> name;  // nothing: reading the name fails
  // nothing: reading the list fails
  std::optional<std::vector<SupportedConfigRange>> configs = std::vector<SupportedConfigRange>{};
  std::optional<SupportedConfig> default_config;  // nothing: reading it fails
  bool fail_build = false;
  bool fail_play = false;
  bool fail_pause = false;
};

// A plain device: one range (channels, rate..rate, format) that is also its default.
DeviceScript simple_device(std::string name, std::uint16_t channels, std::uint32_t sample_rate = 48'000,
                           SampleFormat format = SampleFormat::F32);

// The test's view of a built stream. Thread-safe.
class FakeStream {
 public:
  FakeStream(std::string label, StreamConfig config, SampleFormat format, DataCallback data,
             ErrorCallback error, bool fail_play, bool fail_pause);

  [[nodiscard]] const StreamConfig& config() const noexcept { return config_; }
  [[nodiscard]] SampleFormat format() const noexcept { return format_; }
  [[nodiscard]] bool playing() const;
  [[nodiscard]] bool closed() const;
  // As the stream was last set (OutputStream::set_idle); false when built.
  [[nodiscard]] bool idle() const;

  // Calls the data callback once with `frames` whole frames, as the device would, and returns what
  // it wrote. Empty when the stream is not playing (paused, closed, or its device unplugged) or T is
  // not the stream's format. The buffer starts out filled with `initial`, so unwritten samples show.
  template <Sample T>
  std::vector<T> pull(std::size_t frames, T initial = T{}) {
    return pull_samples<T>(frames * config_.channels, initial);
  }
  // Same with any sample count, including a partial last frame.
  template <Sample T>
  std::vector<T> pull_samples(std::size_t samples, T initial = T{}) {
    std::vector<T> buffer(samples, initial);
    if (kSampleFormatOf<T> != format_ || !deliver(buffer.data(), samples)) {
      return {};
    }
    return buffer;
  }

  // Calls the error callback with `error` on the caller's thread (unless the stream is closed).
  void fail(const Error& error);

  // OutputStream operations, called through the stream handed out by build_output_stream.
  Result<void> play();
  Result<void> pause();
  void close() noexcept;
  void set_idle(bool idle);
  // The device was unplugged: stop playing and report DeviceNotAvailable once.
  void lose_device();

 private:
  bool deliver(void* data, std::size_t samples);

  const std::string label_;  // the device name, for messages
  const StreamConfig config_;
  const SampleFormat format_;
  mutable std::mutex mutex_;  // guards playing_, closed_, idle_, device_lost_ and data_ while it runs
  DataCallback data_;
  std::mutex error_mutex_;  // serialises error_ with close()
  ErrorCallback error_;
  bool playing_ = false;
  bool closed_ = false;
  bool idle_ = false;
  bool device_lost_ = false;
  const bool fail_play_;
  const bool fail_pause_;
};

class FakeDevice final : public Device {
 public:
  explicit FakeDevice(DeviceScript script) : script_(std::move(script)) {}

  Result<std::string> name() const override;
  Result<std::vector<SupportedConfigRange>> supported_output_configs() const override;
  Result<SupportedConfig> default_output_config() const override;
  Result<std::unique_ptr<OutputStream>> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                            DataCallback data, ErrorCallback error) override;

  // Changes the script for later calls (streams already built keep theirs).
  void set_script(DeviceScript script);
  [[nodiscard]] DeviceScript script() const;

  // The device disappears: the host stops listing it, building fails, and every open stream stops
  // and reports DeviceNotAvailable to its error callback (on the caller's thread).
  void unplug();
  // The device is back (streams that were open stay dead, as on a real host).
  void replug();
  [[nodiscard]] bool plugged() const;

  // Every stream built on this device, oldest first (closed ones included).
  [[nodiscard]] std::vector<std::shared_ptr<FakeStream>> streams() const;
  // The newest stream, or null.
  [[nodiscard]] std::shared_ptr<FakeStream> last_stream() const;
  // Number of build_output_stream calls, failed ones included.
  [[nodiscard]] std::size_t build_attempts() const;

 private:
  [[nodiscard]] std::string label() const;

  mutable std::mutex mutex_;  // guards everything below
  DeviceScript script_;
  bool plugged_ = true;
  std::size_t build_attempts_ = 0;
  std::vector<std::shared_ptr<FakeStream>> streams_;
};

class FakeHost final : public Host {
 public:
  std::string_view id() const noexcept override { return "fake"; }
  Result<std::vector<std::shared_ptr<Device>>> output_devices() override;
  Result<std::shared_ptr<Device>> default_output_device() override;

  // Appends a device (the listing order is the order of adding).
  std::shared_ptr<FakeDevice> add_device(DeviceScript script);
  // Makes `device` the default (otherwise the first plugged device is).
  void set_default(std::shared_ptr<FakeDevice> device);
  // While set, output_devices() and default_output_device() fail with HostUnavailable.
  void fail_enumeration(bool fail);
  [[nodiscard]] std::vector<std::shared_ptr<FakeDevice>> devices() const;

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::vector<std::shared_ptr<FakeDevice>> devices_;
  std::shared_ptr<FakeDevice> default_;
  bool fail_enumeration_ = false;
};

}  // namespace audio::fake
