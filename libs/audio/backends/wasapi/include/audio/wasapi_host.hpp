#pragma once
// The WASAPI host (Windows): render endpoints in the order the system lists them, named by their
// friendly names; one configuration per endpoint, its shared-mode mix format. Streams run in shared
// mode, event driven, with 32-bit float samples; a stream of any other format is converted to float
// from a buffer allocated when the stream is built. An invalidated endpoint (unplugged) is reported
// once as ErrorKind::DeviceNotAvailable.
#include <memory>

#include "audio/host.hpp"

namespace audio {

std::unique_ptr<Host> make_wasapi_host();

}  // namespace audio
