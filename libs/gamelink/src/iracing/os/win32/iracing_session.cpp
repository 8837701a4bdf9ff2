// The session-information document in the Windows build, read by our own reader of the YAML subset the
// game writes (yaml-cpp has no MinGW build). The tree is immutable once parsed, so reads need no lock.
#include <string>

#include "../../session_yaml.hpp"
#include "gamelink/iracing.hpp"

namespace gamelink {

struct IracingSession::Impl {
  session_yaml::Node root;
};

IracingSession::IracingSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
IracingSession::~IracingSession() = default;

support::Result<std::shared_ptr<const IracingSession>, std::string> IracingSession::parse(
    std::string_view text, const std::stop_token& stop) {
  auto root = session_yaml::parse_last_document(session_yaml::printable(text), stop);
  if (!root) {
    return support::fail("parse iRacing session text: " + root.error());
  }
  auto impl = std::make_unique<Impl>();
  impl->root = std::move(*root);
  return std::make_shared<const IracingSession>(std::move(impl));
}

std::shared_ptr<const IracingSession> IracingSession::empty() {
  return std::make_shared<const IracingSession>(std::make_unique<Impl>());
}

std::optional<std::string> IracingSession::text_at(std::initializer_list<std::string_view> path) const {
  const auto* node = session_yaml::find(impl_->root, path);
  if (node == nullptr || node->kind != session_yaml::Node::Kind::Scalar) {
    return std::nullopt;
  }
  return node->scalar;
}

}  // namespace gamelink
