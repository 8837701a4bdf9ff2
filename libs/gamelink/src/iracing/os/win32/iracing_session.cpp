// The session-information document in the Windows build: no YAML parser is available to it (yaml-cpp
// has no MinGW build), so every text is refused and the client keeps the empty document. The
// telemetry variables, which carry everything the effects use, are read as on Linux.
#include <string>

#include "gamelink/iracing.hpp"

namespace gamelink {

struct IracingSession::Impl {};

IracingSession::IracingSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
IracingSession::~IracingSession() = default;

support::Result<std::shared_ptr<const IracingSession>, std::string> IracingSession::parse(
    std::string_view /*text*/) {
  return support::fail(std::string("parse iRacing session text: not supported in this build"));
}

std::shared_ptr<const IracingSession> IracingSession::empty() {
  return std::make_shared<const IracingSession>(std::make_unique<Impl>());
}

std::optional<std::string> IracingSession::text_at(std::initializer_list<std::string_view> /*path*/) const {
  return std::nullopt;
}

}  // namespace gamelink
