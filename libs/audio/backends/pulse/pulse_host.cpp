/*
 * Exposes PulseAudio sinks as the library's host and devices. PulseHost keeps one shared
 * Connection, reopened under its own mutex when there is none or it is no longer ready. Each
 * device query lists sinks through a libpulse callback, with the main-loop lock held, and wraps
 * each SinkInfo in a PulseDevice that shares that connection. A PulseDevice offers at most one
 * configuration, the sink's sample spec, and builds streams only for that channel count and rate.
 * It hands everything else to PulseStream::open.
 */
#include <mutex>
#include <vector>

#include "audio/pulse_host.hpp"
#include "connection.hpp"
#include "pulse_stream.hpp"
#include "sink.hpp"

namespace audio {
namespace pulse {
namespace {

class PulseDevice final : public Device {
 public:
  PulseDevice(std::shared_ptr<Connection> connection, SinkInfo sink)
      : connection_(std::move(connection)), sink_(std::move(sink)) {}

  Result<std::string> name() const override {
    // A missing or empty description is an error; there is no fallback to the sink's name.
    if (!sink_.description || sink_.description->empty()) {
      return support::fail(make_error(ErrorKind::Backend, "read device name", "sink " + sink_.name,
                                      "the sink has no description"));
    }
    return *sink_.description;
  }

  Result<std::vector<SupportedConfigRange>> supported_output_configs() const override {
    std::vector<SupportedConfigRange> ranges;
    // A sink whose format has no SampleFormat counterpart gives an empty list, not an error. The
    // range is one rate wide: a 2-channel 48000 Hz sink gives 2 channels at 48000..48000 Hz.
    if (auto format = sample_format_of(sink_.spec.format)) {
      ranges.push_back({sink_.spec.channels, sink_.spec.rate, sink_.spec.rate, std::nullopt, *format});
    }
    return ranges;
  }

  Result<SupportedConfig> default_output_config() const override {
    const auto format = sample_format_of(sink_.spec.format);
    if (!format) {
      return support::fail(
          make_error(ErrorKind::UnsupportedConfig, "read default output config", sink_.label(),
                     std::string("sink format ") + pa_sample_format_to_string(sink_.spec.format)));
    }
    return SupportedConfig{sink_.spec.channels, sink_.spec.rate, std::nullopt, *format};
  }

  Result<std::unique_ptr<OutputStream>> build_output_stream(const StreamConfig& config, SampleFormat format,
                                                            DataCallback data, ErrorCallback error) override {
    constexpr std::string_view kOperation = "build output stream";
    if (!data) {
      return support::fail(
          make_error(ErrorKind::InvalidState, kOperation, sink_.label(), "no data callback"));
    }
    // Only the sink's own channel count and rate are accepted. The buffer size and the sample
    // format are left to PulseStream::open.
    if (config.channels != sink_.spec.channels || config.sample_rate != sink_.spec.rate) {
      return support::fail(make_error(ErrorKind::UnsupportedConfig, kOperation, sink_.label(),
                                      std::to_string(config.channels) + " channels at " +
                                          std::to_string(config.sample_rate) + " Hz (the sink has " +
                                          std::to_string(sink_.spec.channels) + " at " +
                                          std::to_string(sink_.spec.rate) + " Hz)"));
    }
    return PulseStream::open(connection_, sink_, config, format, std::move(data), std::move(error));
  }

 private:
  std::shared_ptr<Connection> connection_;
  SinkInfo sink_;
};

Result<std::vector<SinkInfo>> list_sinks(Connection& connection) {
  // Lives on this stack frame and is reached from the loop thread only through the userdata
  // pointer given to libpulse.
  struct Listing {
    Connection* connection;
    std::vector<SinkInfo> sinks;
    bool finished = false;
    bool failed = false;
  } listing{&connection};
  auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* state = static_cast<Listing*>(userdata);
    // libpulse calls once per sink, then once more with eol set: positive at the normal end,
    // negative on failure. That last call ends the wait.
    if (eol != 0) {
      state->failed = eol < 0;
      state->finished = true;
      state->connection->signal();
      return;
    }
    SinkInfo sink;
    sink.index = info->index;
    // A null name is stored as empty. A null description stays unset, so name() can report that
    // the sink has none.
    sink.name = info->name != nullptr ? info->name : "";
    if (info->description != nullptr) {
      sink.description = std::string(info->description);
    }
    sink.spec = info->sample_spec;
    sink.map = info->channel_map;
    state->sinks.push_back(std::move(sink));
  };
  // Held for the ready check and the request, as every libpulse call needs.
  MainloopLock lock(connection);
  if (!connection.ready()) {
    return support::fail(
        make_error(ErrorKind::HostUnavailable, "list output devices", "", "server connection lost"));
  }
  pa_operation* op = pa_context_get_sink_info_list(connection.context(), on_sink, &listing);
  if (!finish_operation(connection, op, listing.finished)) {
    // A null operation means libpulse refused the request, so its last error is reported.
    // Otherwise the wait for the final callback ran out.
    return support::fail(make_error(ErrorKind::HostUnavailable, "list output devices", "",
                                    op == nullptr ? connection.last_error() : std::string("timed out")));
  }
  if (listing.failed) {
    return support::fail(
        make_error(ErrorKind::HostUnavailable, "list output devices", "", connection.last_error()));
  }
  return std::move(listing.sinks);
}

Result<std::string> default_sink_name(Connection& connection) {
  struct Query {
    Connection* connection;
    std::string name;
    bool finished = false;
  } query{&connection};
  auto on_info = [](pa_context*, const pa_server_info* info, void* userdata) {
    auto* state = static_cast<Query*>(userdata);
    // A missing reply or missing default sink leaves the name empty. default_output_device treats
    // that as having no default.
    if (info != nullptr && info->default_sink_name != nullptr) {
      state->name = info->default_sink_name;
    }
    state->finished = true;
    state->connection->signal();
  };
  MainloopLock lock(connection);
  pa_operation* op = pa_context_get_server_info(connection.context(), on_info, &query);
  if (!finish_operation(connection, op, query.finished)) {
    return support::fail(make_error(ErrorKind::HostUnavailable, "find default output device", "",
                                    op == nullptr ? connection.last_error() : std::string("timed out")));
  }
  return std::move(query.name);
}

class PulseHost final : public Host {
 public:
  explicit PulseHost(PulseOptions options) : options_(std::move(options)) {}

  std::string_view id() const noexcept override { return "pulse"; }

  Result<std::vector<std::shared_ptr<Device>>> output_devices() override {
    auto connection = connect();
    if (!connection) {
      return support::fail(std::move(connection.error()));
    }
    auto sinks = list_sinks(**connection);
    if (!sinks) {
      return support::fail(std::move(sinks.error()));
    }
    std::vector<std::shared_ptr<Device>> devices;
    devices.reserve(sinks->size());
    for (auto& sink : *sinks) {
      devices.push_back(std::make_shared<PulseDevice>(*connection, std::move(sink)));
    }
    return devices;
  }

  Result<std::shared_ptr<Device>> default_output_device() override {
    auto connection = connect();
    if (!connection) {
      return support::fail(std::move(connection.error()));
    }
    // The default sink comes back as a name, so the full sink list is fetched to build its
    // SinkInfo.
    auto name = default_sink_name(**connection);
    if (!name) {
      return support::fail(std::move(name.error()));
    }
    auto sinks = list_sinks(**connection);
    if (!sinks) {
      return support::fail(std::move(sinks.error()));
    }
    for (auto& sink : *sinks) {
      // An empty name never matches, not even a sink whose name is empty.
      if (!name->empty() && sink.name == *name) {
        return std::shared_ptr<Device>(std::make_shared<PulseDevice>(*connection, std::move(sink)));
      }
    }
    return support::fail(make_error(ErrorKind::DeviceNotAvailable, "find default output device", "",
                                    "the server has no default sink"));
  }

 private:
  // The live connection, made anew when there is none or the server went away.
  Result<std::shared_ptr<Connection>> connect() {
    // Serializes callers, so concurrent queries that find the connection gone open only one
    // replacement.
    std::lock_guard lock(mutex_);
    if (connection_) {
      // ready() is checked with the main-loop lock held, like every other use of the context.
      MainloopLock loop_lock(*connection_);
      if (connection_->ready()) {
        return connection_;
      }
    }
    auto opened = Connection::open(options_);
    if (!opened) {
      return support::fail(std::move(opened.error()));
    }
    // Replaces the stored connection. Devices and streams made from the old one keep it alive
    // through their shared_ptr.
    connection_ = *opened;
    return connection_;
  }

  PulseOptions options_;
  std::mutex mutex_;  // guards connection_
  std::shared_ptr<Connection> connection_;
};

}  // namespace
}  // namespace pulse

std::unique_ptr<Host> make_pulse_host(PulseOptions options) {
  return std::make_unique<pulse::PulseHost>(std::move(options));
}

// The library's default host: PulseAudio with default PulseOptions (libpulse's server lookup and a
// 10-second round-trip timeout).
std::unique_ptr<Host> default_host() {
  return make_pulse_host();
}

}  // namespace audio
