// The session-information document, parsed with yaml-cpp behind IracingSession.
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <exception>
#include <istream>
#include <mutex>
#include <optional>
#include <stop_token>

#include "../../session_yaml.hpp"
#include "gamelink/iracing.hpp"
#include "stoppable_text.hpp"

namespace gamelink {

struct IracingSession::Impl {
  // yaml-cpp does not promise that reads of one node tree from several threads are safe.
  mutable std::mutex mutex;  // guards every access to root
  YAML::Node root;
};

namespace {

// Walks the stream's documents without building them. yaml-cpp 0.7 reports a document again and
// again without moving on when one begins with a flow entry (","), so YAML::LoadAll would loop and
// grow without end on such a text: a document that starts where the previous one did is refused.
class DocumentProbe final : public YAML::EventHandler {
 public:
  // True when every document of the stream moves the parser on.
  static bool terminates(const std::string& text, const std::stop_token& stop) {
    StoppableText buffer(text, stop);
    std::istream in(&buffer);
    YAML::Parser parser(in);
    DocumentProbe probe;
    while (parser.HandleNextDocument(probe)) {
      if (probe.stalled_) {
        return false;
      }
    }
    return true;
  }

  void OnDocumentStart(const YAML::Mark& mark) override {
    stalled_ = last_start_ && *last_start_ == mark.pos;
    last_start_ = mark.pos;
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
  }
  void OnMapEnd() override {}

 private:
  std::optional<int> last_start_;
  bool stalled_ = false;
};

}  // namespace

IracingSession::IracingSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
IracingSession::~IracingSession() = default;

support::Result<std::shared_ptr<const IracingSession>, std::string> IracingSession::parse(
    std::string_view text, const std::stop_token& stop) {
  const auto stopped = [] { return support::fail(std::string("parse iRacing session text: stopped")); };
  std::vector<YAML::Node> documents;
  try {
    const std::string clean = session_yaml::printable(text);
    if (!DocumentProbe::terminates(clean, stop)) {
      return support::fail(std::string("parse iRacing session text: a document does not begin with a node"));
    }
    if (stop.stop_requested()) {
      return stopped();
    }
    StoppableText buffer(clean, stop);
    std::istream in(&buffer);
    documents = YAML::LoadAll(in);
  } catch (const std::exception& error) {
    if (stop.stop_requested()) {
      return stopped();
    }
    return support::fail(std::string("parse iRacing session text: ") + error.what());
  }
  if (stop.stop_requested()) {
    return stopped();  // the text was cut short: what was read is not the document
  }
  if (documents.empty()) {
    return support::fail(std::string("parse iRacing session text: no document"));
  }
  auto impl = std::make_unique<Impl>();
  impl->root = std::move(documents.back());
  return std::make_shared<const IracingSession>(std::move(impl));
}

std::shared_ptr<const IracingSession> IracingSession::empty() {
  return std::make_shared<const IracingSession>(std::make_unique<Impl>());
}

std::optional<std::string> IracingSession::text_at(std::initializer_list<std::string_view> path) const {
  std::lock_guard lock(impl_->mutex);
  try {
    YAML::Node node;
    node.reset(impl_->root);  // refers to the tree; plain assignment would write into it
    for (const auto key : path) {
      if (!node.IsMap()) {
        return std::nullopt;
      }
      const YAML::Node& map = node;
      YAML::Node next = map[std::string(key)];
      if (!next.IsDefined()) {
        return std::nullopt;
      }
      node.reset(next);
    }
    if (!node.IsScalar()) {
      return std::nullopt;
    }
    return node.Scalar();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace gamelink
