/*
 * Keeps an output stream alive across device loss by rebuilding it on a background thread. open()
 * builds the first stream and starts that thread. Backend errors arrive through on_backend_error,
 * which, depending on the restart policy, marks the stream failed and wakes run(). run() closes
 * the dead stream and calls rebuild(), which pauses, looks for a device and builds until it
 * succeeds or a stop is requested. A generation counter tags each build so that errors from
 * replaced streams are ignored, and the wanted play and idle states are applied to every new
 * stream.
 */
#include "audio/restartable_stream.hpp"

#include "support/thread_name.hpp"

namespace audio {

// Returns the first non-null device whose name is known and accepted by `matches`; a failure to
// list devices is passed on unchanged.
Result<std::shared_ptr<Device>> find_output_device(Host& host, std::string_view what,
                                                   const std::function<bool(std::string_view)>& matches) {
  auto devices = host.output_devices();
  if (!devices) {
    return support::fail(std::move(devices.error()));
  }
  for (auto& device : *devices) {
    if (!device) {
      continue;
    }
    auto name = device->name();
    if (name && matches(*name)) {
      return std::move(device);
    }
  }
  return support::fail(
      make_error(ErrorKind::DeviceNotAvailable, "find output device", what, "no such device"));
}

RestartableStream::RestartableStream(RestartableStreamSetup setup)
    : setup_(std::move(setup)), restarts_enabled_(setup_.restarts_enabled) {}

Result<std::unique_ptr<RestartableStream>> RestartableStream::open(RestartableStreamSetup setup,
                                                                   std::shared_ptr<Device> device,
                                                                   bool play) {
  if (!setup.data) {
    return support::fail(make_error(ErrorKind::InvalidState, "build output stream", "", "no data callback"));
  }
  // Allocated on the heap before the thread starts, because the thread keeps this raw address for
  // its whole life.
  std::unique_ptr<RestartableStream> self(new RestartableStream(std::move(setup)));
  self->want_playing_ = play;
  self->want_idle_ = self->setup_.idle;
  if (!device) {
    if (!self->setup_.find_device) {
      return support::fail(
          make_error(ErrorKind::DeviceNotAvailable, "build output stream", "", "no device finder"));
    }
    auto found = self->setup_.find_device();
    if (!found) {
      return support::fail(std::move(found.error()));
    }
    device = std::move(*found);
  }
  if (auto built = self->build(*device); !built) {
    return support::fail(std::move(built.error()));
  }
  self->thread_ = std::jthread([raw = self.get()](std::stop_token stop) {
    support::set_current_thread_name("rt-stream");
    raw->run(stop);
  });
  return self;
}

RestartableStream::~RestartableStream() {
  stop();
}

Result<void> RestartableStream::build(Device& device) {
  StreamConfig config;
  if (setup_.choose_config) {
    auto chosen = setup_.choose_config(device);
    if (!chosen) {
      return support::fail(std::move(chosen.error()));
    }
    config = *chosen;
  }
  // Each build takes a new generation: the first build gets 1 and the first rebuild gets 2. Only
  // error callbacks carrying the current number take effect.
  const std::uint64_t generation = generation_.fetch_add(1) + 1;
  // The backend calls this through its own control thread, which close() joins: `this` outlives it.
  auto on_error = [this, generation](const Error& error) { on_backend_error(generation, error); };
  auto data = [this](const OutputBuffer& buffer) { setup_.data(buffer); };
  auto stream = device.build_output_stream(config, setup_.format, std::move(data), std::move(on_error));
  if (!stream) {
    return support::fail(std::move(stream.error()));
  }
  // Idle and playing come from the wanted state, so a rebuilt stream resumes whatever play(),
  // pause() and set_idle() last asked for.
  const bool idle = want_idle_.load();
  if (idle) {
    (*stream)->set_idle(true);
  }
  if (want_playing_.load()) {
    if (auto played = (*stream)->play(); !played) {
      (*stream)->close();
      return support::fail(std::move(played.error()));
    }
  }
  std::string name = device.name().value_or(std::string());
  std::lock_guard lock(mutex_);
  if (want_idle_.load() != idle) {  // set_idle() came in meanwhile
    (*stream)->set_idle(!idle);
  }
  stream_ = std::move(*stream);
  device_name_ = std::move(name);
  config_ = config;
  failed_ = false;
  return {};
}

void RestartableStream::on_backend_error(std::uint64_t generation, const Error& error) {
  if (generation != generation_.load()) {
    return;  // a stream that was already replaced
  }
  if (setup_.on_error) {
    setup_.on_error(error);
  }
  // Underruns are only reported. Under OnDeviceLoss, every kind except device loss is only
  // reported too; under the other policy, every non-underrun error leads to a restart.
  if (error.kind == ErrorKind::Underrun ||
      (setup_.policy == RestartPolicy::OnDeviceLoss && error.kind != ErrorKind::DeviceNotAvailable)) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Checked again under the lock, because a rebuild or stop() may have happened since the first
    // check, and a stopped stream must stay Stopped.
    if (generation != generation_.load() || state_.load() == State::Stopped) {
      return;
    }
    failed_ = true;
    state_ = State::Lost;
  }
  wake_.notify_all();
}

void RestartableStream::run(const std::stop_token& stop) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // A failure flagged while restarts are off stays pending until enable_restarts() wakes this
      // wait.
      wake_.wait(lock, [this] { return stopping_ || (failed_ && restarts_enabled_); });
      if (stopping_) {
        return;
      }
      failed_ = false;
    }
    std::unique_ptr<OutputStream> dead;
    {
      std::lock_guard lock(mutex_);
      dead = std::move(stream_);
    }
    // Outside the lock: closing joins the backend's error thread, which may be waiting for it.
    if (dead) {
      dead->close();
      std::lock_guard lock(mutex_);
      // Underruns of closed streams are kept, so underruns() counts across restarts.
      retired_underruns_ += dead->underruns();
    }
    if (!rebuild(stop)) {
      return;
    }
  }
}

bool RestartableStream::rebuild(const std::stop_token& stop) {
  for (;;) {
    // A false return from the clock means a stop was requested, which ends the rebuild and run()
    // with it.
    if (!setup_.clock->sleep_for(setup_.retry_interval, stop)) {
      return false;
    }
    notify(RestartEvent::Attempt, nullptr);
    std::shared_ptr<Device> device;
    // Keeps searching until a device is found, reporting each miss and waiting search_interval
    // between tries.
    for (;;) {
      auto found = setup_.find_device
                       ? setup_.find_device()
                       : Result<std::shared_ptr<Device>>(support::fail(make_error(
                             ErrorKind::DeviceNotAvailable, "find output device", "", "no finder")));
      if (found) {
        device = std::move(*found);
        break;
      }
      notify(RestartEvent::DeviceAbsent, &found.error());
      if (!setup_.clock->sleep_for(setup_.search_interval, stop)) {
        return false;
      }
    }
    if (stop.stop_requested()) {
      return false;
    }
    auto built = build(*device);
    if (built) {
      restarts_.fetch_add(1);
      {
        std::lock_guard lock(mutex_);
        // stop() may have run during the build, in which case Stopped is kept.
        if (state_.load() != State::Stopped) {
          state_ = State::Running;
        }
      }
      notify(RestartEvent::Restored, nullptr);
      return true;
    }
    // A failed build goes round again, starting with another retry_interval pause.
    notify(RestartEvent::BuildFailed, &built.error());
  }
}

void RestartableStream::notify(RestartEvent event, const Error* error) {
  if (setup_.on_restart) {
    setup_.on_restart(event, error);
  }
}

Result<void> RestartableStream::play() {
  std::lock_guard lock(mutex_);
  // The wish is recorded even when there is no stream, so a later rebuild starts playing.
  want_playing_ = true;
  if (!stream_) {
    return support::fail(make_error(ErrorKind::DeviceNotAvailable, "play", device_name_, "no stream"));
  }
  return stream_->play();
}

Result<void> RestartableStream::pause() {
  std::lock_guard lock(mutex_);
  want_playing_ = false;
  if (!stream_) {
    return support::fail(make_error(ErrorKind::DeviceNotAvailable, "pause", device_name_, "no stream"));
  }
  return stream_->pause();
}

void RestartableStream::set_idle(bool idle) {
  std::lock_guard lock(mutex_);
  want_idle_ = idle;
  if (stream_) {
    stream_->set_idle(idle);
  }
}

void RestartableStream::enable_restarts() {
  {
    std::lock_guard lock(mutex_);
    restarts_enabled_ = true;
  }
  wake_.notify_all();
}

// The thread is ended first, so no rebuild can install a stream after the current one is taken.
// The stream is then closed outside the lock, as in run().
void RestartableStream::stop() noexcept {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.request_stop();  // ends a rebuild's pauses
    thread_.join();
  }
  std::unique_ptr<OutputStream> stream;
  {
    std::lock_guard lock(mutex_);
    state_ = State::Stopped;
    stream = std::move(stream_);
  }
  if (stream) {
    stream->close();
    std::lock_guard lock(mutex_);
    retired_underruns_ += stream->underruns();
  }
}

std::uint64_t RestartableStream::underruns() const {
  std::lock_guard lock(mutex_);
  return retired_underruns_ + (stream_ ? stream_->underruns() : 0);
}

std::string RestartableStream::device_name() const {
  std::lock_guard lock(mutex_);
  return device_name_;
}

StreamConfig RestartableStream::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

}  // namespace audio
