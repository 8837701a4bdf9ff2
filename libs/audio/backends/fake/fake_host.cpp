#include "audio/fake_host.hpp"

#include "audio/backend/renderer.hpp"

namespace audio::fake {
namespace {

// The OutputStream handed to the code under test; the test keeps the shared FakeStream.
class FakeOutputStream final : public OutputStream {
 public:
  explicit FakeOutputStream(std::shared_ptr<FakeStream> stream) : stream_(std::move(stream)) {}
  // Destroying the handle closes the stream; the test's shared FakeStream stays readable and
  // reports closed.
  ~FakeOutputStream() override { stream_->close(); }
  Result<void> play() override { return stream_->play(); }
  Result<void> pause() override { return stream_->pause(); }
  void close() noexcept override { stream_->close(); }
  void set_idle(bool idle) noexcept override { stream_->set_idle(idle); }

 private:
  std::shared_ptr<FakeStream> stream_;
};

}  // namespace

// Scripts a device with one range whose two rate fields both equal sample_rate, plus a matching
// default config.
DeviceScript simple_device(std::string name, std::uint16_t channels, std::uint32_t sample_rate,
                           SampleFormat format) {
  DeviceScript script;
  script.name = std::move(name);
  script.configs =
      std::vector<SupportedConfigRange>{{channels, sample_rate, sample_rate, std::nullopt, format}};
  script.default_config = SupportedConfig{channels, sample_rate, std::nullopt, format};
  return script;
}

FakeStream::FakeStream(std::string label, StreamConfig config, SampleFormat format, DataCallback data,
                       ErrorCallback error, bool fail_play, bool fail_pause)
    : label_(std::move(label)),
      config_(config),
      format_(format),
      data_(std::move(data)),
      error_(std::move(error)),
      fail_play_(fail_play),
      fail_pause_(fail_pause) {}

bool FakeStream::playing() const {
  std::lock_guard lock(mutex_);
  return playing_;
}

bool FakeStream::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool FakeStream::idle() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

void FakeStream::set_idle(bool idle) {
  std::lock_guard lock(mutex_);
  idle_ = idle;
}

// The data callback runs while mutex_ is held, so it must not call back into this stream; false
// means nothing was delivered because the stream is paused, closed or lost.
bool FakeStream::deliver(void* data, std::size_t samples) {
  std::lock_guard lock(mutex_);
  if (!playing_ || closed_ || device_lost_) {
    return false;
  }
  data_(OutputBuffer(format_, data, samples, config_.channels));
  return true;
}

void FakeStream::fail(const Error& error) {
  // error_mutex_ stays held through the check and the callback, so close, which takes it first,
  // waits for a running callback, and any fail after close sees closed and drops the error.
  std::lock_guard lock(error_mutex_);
  if (closed()) {
    return;
  }
  if (error_) {
    error_(error);
  }
}

Result<void> FakeStream::play() {
  std::lock_guard lock(mutex_);
  // Checks run in a fixed order: closed, then device lost, then the scripted failure; only a
  // stream passing all three starts playing.
  if (closed_) {
    return support::fail(make_error(ErrorKind::InvalidState, "play", label_, "stream closed"));
  }
  if (device_lost_) {
    return support::fail(make_error(ErrorKind::DeviceNotAvailable, "play", label_, "device not available"));
  }
  if (fail_play_) {
    return support::fail(make_error(ErrorKind::Backend, "play", label_, "scripted failure"));
  }
  playing_ = true;
  return {};
}

Result<void> FakeStream::pause() {
  std::lock_guard lock(mutex_);
  if (closed_) {
    return support::fail(make_error(ErrorKind::InvalidState, "pause", label_, "stream closed"));
  }
  if (device_lost_) {
    return support::fail(make_error(ErrorKind::DeviceNotAvailable, "pause", label_, "device not available"));
  }
  if (fail_pause_) {
    return support::fail(make_error(ErrorKind::Backend, "pause", label_, "scripted failure"));
  }
  playing_ = false;
  return {};
}

void FakeStream::close() noexcept {
  std::lock_guard error_lock(error_mutex_);
  std::lock_guard lock(mutex_);
  // Takes error_mutex_ before mutex_, the same order fail uses, so the two cannot deadlock.
  closed_ = true;
  playing_ = false;
}

void FakeStream::lose_device() {
  {
    // Loss is reported once: a closed or already lost stream returns before fail is called.
    std::lock_guard lock(mutex_);
    if (closed_ || device_lost_) {
      return;
    }
    device_lost_ = true;
    playing_ = false;
  }
  // Called after the scoped lock is released, because fail takes error_mutex_ and then mutex_
  // through closed().
  fail(make_error(ErrorKind::DeviceNotAvailable, "output stream", label_, "device not available"));
}

std::string FakeDevice::label() const {
  // Falls back to a fixed label when no name is scripted, for error messages; name() instead fails
  // in that case.
  return script_.name.value_or("unnamed device");
}

Result<std::string> FakeDevice::name() const {
  std::lock_guard lock(mutex_);
  // An unset name stands for a failing name lookup.
  if (!script_.name) {
    return support::fail(make_error(ErrorKind::Backend, "read device name", "", "scripted failure"));
  }
  return *script_.name;
}

Result<std::vector<SupportedConfigRange>> FakeDevice::supported_output_configs() const {
  std::lock_guard lock(mutex_);
  // Being unplugged is reported before any scripted failure.
  if (!plugged_) {
    return support::fail(make_error(ErrorKind::DeviceNotAvailable, "read supported output configs", label(),
                                    "device not available"));
  }
  if (!script_.configs) {
    return support::fail(
        make_error(ErrorKind::Backend, "read supported output configs", label(), "scripted failure"));
  }
  return *script_.configs;
}

Result<SupportedConfig> FakeDevice::default_output_config() const {
  std::lock_guard lock(mutex_);
  if (!plugged_) {
    return support::fail(make_error(ErrorKind::DeviceNotAvailable, "read default output config", label(),
                                    "device not available"));
  }
  if (!script_.default_config) {
    return support::fail(
        make_error(ErrorKind::Backend, "read default output config", label(), "scripted failure"));
  }
  return *script_.default_config;
}

Result<std::unique_ptr<OutputStream>> FakeDevice::build_output_stream(const StreamConfig& config,
                                                                      SampleFormat format, DataCallback data,
                                                                      ErrorCallback error) {
  constexpr std::string_view kOperation = "build output stream";
  std::lock_guard lock(mutex_);
  // Counted before any check, so failed attempts are counted too.
  ++build_attempts_;
  if (!plugged_) {
    return support::fail(
        make_error(ErrorKind::DeviceNotAvailable, kOperation, label(), "device not available"));
  }
  if (script_.fail_build) {
    return support::fail(make_error(ErrorKind::Backend, kOperation, label(), "scripted failure"));
  }
  if (!data) {
    return support::fail(make_error(ErrorKind::InvalidState, kOperation, label(), "no data callback"));
  }
  // The requested config must fall in a scripted range per config_supported; a device with no
  // scripted configs supports none.
  const bool supported = script_.configs && backend::config_supported(*script_.configs, config);
  if (!supported) {
    return support::fail(make_error(
        ErrorKind::UnsupportedConfig, kOperation, label(),
        std::to_string(config.channels) + " channels at " + std::to_string(config.sample_rate) + " Hz"));
  }
  // The stream copies the script's play and pause failures now; a later set_script does not change
  // streams already built.
  auto stream = std::make_shared<FakeStream>(label(), config, format, std::move(data), std::move(error),
                                             script_.fail_play, script_.fail_pause);
  // Every built stream is kept, closed ones included, so unplug reaches all of them and tests can
  // inspect them.
  streams_.push_back(stream);
  return std::unique_ptr<OutputStream>(std::make_unique<FakeOutputStream>(std::move(stream)));
}

void FakeDevice::set_script(DeviceScript script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

DeviceScript FakeDevice::script() const {
  std::lock_guard lock(mutex_);
  return script_;
}

void FakeDevice::unplug() {
  std::vector<std::shared_ptr<FakeStream>> streams;
  {
    std::lock_guard lock(mutex_);
    plugged_ = false;
    // A copy is taken so the loop below can run without the device lock.
    streams = streams_;
  }
  // Outside the device lock: error callbacks may call back into the device.
  for (auto& stream : streams) {
    stream->lose_device();
  }
}

void FakeDevice::replug() {
  std::lock_guard lock(mutex_);
  // Streams lost earlier stay lost; only later builds and queries see the device again.
  plugged_ = true;
}

bool FakeDevice::plugged() const {
  std::lock_guard lock(mutex_);
  return plugged_;
}

std::vector<std::shared_ptr<FakeStream>> FakeDevice::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

std::shared_ptr<FakeStream> FakeDevice::last_stream() const {
  std::lock_guard lock(mutex_);
  return streams_.empty() ? nullptr : streams_.back();
}

std::size_t FakeDevice::build_attempts() const {
  std::lock_guard lock(mutex_);
  return build_attempts_;
}

Result<std::vector<std::shared_ptr<Device>>> FakeHost::output_devices() {
  std::lock_guard lock(mutex_);
  // A scripted enumeration failure takes precedence over listing any devices.
  if (fail_enumeration_) {
    return support::fail(
        make_error(ErrorKind::HostUnavailable, "list output devices", "", "scripted failure"));
  }
  std::vector<std::shared_ptr<Device>> devices;
  for (const auto& device : devices_) {
    // Unplugged devices are left out of the list.
    if (device->plugged()) {
      devices.push_back(device);
    }
  }
  return devices;
}

Result<std::shared_ptr<Device>> FakeHost::default_output_device() {
  std::lock_guard lock(mutex_);
  if (fail_enumeration_) {
    return support::fail(
        make_error(ErrorKind::HostUnavailable, "find default output device", "", "scripted failure"));
  }
  // A set default is returned only while plugged; if it is unplugged, the search below is skipped
  // and the call fails rather than picking another device.
  if (default_ && default_->plugged()) {
    return std::shared_ptr<Device>(default_);
  }
  if (!default_) {
    // With no default set, the first plugged device in the order added is used.
    for (const auto& device : devices_) {
      if (device->plugged()) {
        return std::shared_ptr<Device>(device);
      }
    }
  }
  return support::fail(
      make_error(ErrorKind::DeviceNotAvailable, "find default output device", "", "no device"));
}

std::shared_ptr<FakeDevice> FakeHost::add_device(DeviceScript script) {
  // The device is created before the host lock is taken; only the push onto devices_ is guarded.
  auto device = std::make_shared<FakeDevice>(std::move(script));
  std::lock_guard lock(mutex_);
  devices_.push_back(device);
  return device;
}

void FakeHost::set_default(std::shared_ptr<FakeDevice> device) {
  std::lock_guard lock(mutex_);
  default_ = std::move(device);
}

void FakeHost::fail_enumeration(bool fail) {
  std::lock_guard lock(mutex_);
  fail_enumeration_ = fail;
}

std::vector<std::shared_ptr<FakeDevice>> FakeHost::devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

}  // namespace audio::fake
