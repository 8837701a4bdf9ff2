/*
 * Names the updater's event types and targets, and turns an event into the JSON object sent to the
 * page. The object always has "type", plus a "payload" whose content depends on the type, e.g.
 * {"type":"Progress","payload":42} or {"type":"Done"}.
 */
#include "updater/event.hpp"

namespace updater {

const char* to_string(UpdateTarget target) {
  switch (target) {
    case UpdateTarget::MainMCU:
      return "MainMCU";
    case UpdateTarget::BackMCU:
      return "BackMCU";
    case UpdateTarget::Fpga:
      return "Fpga";
  }
  // Reached only for a value outside the enumeration.
  return "MainMCU";
}

const char* to_string(FirmwareUpdaterEvent::Type type) {
  using Type = FirmwareUpdaterEvent::Type;
  switch (type) {
    case Type::StartUpdate:
      return "StartUpdate";
    case Type::Progress:
      return "Progress";
    case Type::Error:
      return "Error";
    case Type::UpdateFinished:
      return "UpdateFinished";
    case Type::Done:
      return "Done";
  }
  return "Done";
}

nlohmann::ordered_json to_json(const FirmwareUpdaterEvent& event) {
  using Type = FirmwareUpdaterEvent::Type;
  nlohmann::ordered_json json;
  json["type"] = to_string(event.type);
  // Done carries no payload key at all.
  switch (event.type) {
    case Type::StartUpdate:
    case Type::UpdateFinished:
      json["payload"] = to_string(event.target);
      break;
    case Type::Progress:
      json["payload"] = event.percent;
      break;
    case Type::Error:
      json["payload"] = event.text;
      break;
    case Type::Done:
      break;
  }
  return json;
}

}  // namespace updater
