#pragma once
// The PulseAudio host (also serves PipeWire's pulse server). A device is a sink: its name is the
// sink description, its one configuration the sink's sample spec (channels, rate, format); streams
// use the sink's own channel map and never move to another sink, so a sink that goes away fails
// the stream (ErrorKind::DeviceNotAvailable) instead of sending the vibration to the speakers.
// Stream formats PulseAudio lacks (I8, I64, U16, U32, U64, F64) are played as 32-bit float.
#include <chrono>
#include <memory>
#include <string>

#include "audio/host.hpp"

namespace audio {

struct PulseOptions {
  // Server address ("unix:/run/user/1000/pulse/native"); empty: libpulse's default lookup
  // (PULSE_SERVER, client.conf, the per-user socket). A daemon is never auto-started.
  std::string server;
  std::string client_name = "rigtremor";
  // Upper bound of every blocking round trip to the server.
  std::chrono::milliseconds timeout{10'000};
};

std::unique_ptr<Host> make_pulse_host(PulseOptions options = {});

}  // namespace audio
