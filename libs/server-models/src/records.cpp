#include "server_models/records.hpp"

#include "support/json_record.hpp"
#include "support/json_value.hpp"

namespace support::json {

// "success", or {"failed":{"error":"<text>"}}.
template <>
struct Codec<server_models::UpdateOutcome> {
  static Status read(Reader& reader, server_models::UpdateOutcome& value) {
    if (reader.kind() == Kind::String) {
      if (reader.text() != "success") {
        return support::fail(reader.error("unknown variant `" + std::string(reader.text()) +
                                          "`, expected `success` or `failed`"));
      }
      reader.next();
      value = {true, {}};
      return {};
    }
    if (reader.kind() != Kind::Object) {
      return support::fail(reader.invalid_type("string or map"));
    }
    reader.enter();
    auto key = reader.next_key();
    if (!key) {
      return support::fail(std::move(key.error()));
    }
    if (!*key || **key != "failed") {
      return support::fail(reader.error("invalid value: map, expected map with a single key `failed`"));
    }
    if (reader.kind() != Kind::Object) {
      return support::fail(reader.invalid_type("struct variant UpdateOutcome::Failed"));
    }
    reader.enter();
    std::optional<std::string> error;
    while (true) {
      auto member = reader.next_key();
      if (!member) {
        return support::fail(std::move(member.error()));
      }
      if (!*member) {
        break;
      }
      if (**member == "error") {
        if (error) {
          return support::fail(reader.error("duplicate field `error`"));
        }
        std::string text;
        if (auto status = Codec<std::string>::read(reader, text); !status) {
          return status;
        }
        error = std::move(text);
      } else if (auto status = reader.skip(); !status) {
        return status;
      }
    }
    if (!error) {
      return support::fail(reader.error("missing field `error`"));
    }
    auto end = reader.next_key();
    if (!end) {
      return support::fail(std::move(end.error()));
    }
    if (*end) {
      return support::fail(reader.error("invalid value: map, expected map with a single key"));
    }
    value = {false, std::move(*error)};
    return {};
  }
  static void write(Writer& writer, const server_models::UpdateOutcome& value) {
    if (value.success) {
      writer.string("success");
      return;
    }
    writer.begin_object();
    writer.key("failed");
    writer.begin_object();
    writer.key("error");
    writer.string(value.error);
    writer.end_object();
    writer.end_object();
  }
  static void debug(std::string& out, const server_models::UpdateOutcome& value) {
    if (value.success) {
      out += "Success";
    } else {
      out += "Failed { error: ";
      append_debug_quoted(out, value.error);
      out += " }";
    }
  }
};

}  // namespace support::json

namespace server_models {

using support::json::field;

const support::json::EnumType& json_enum(std::type_identity<ConnectionStatus>) {
  static const auto type = support::json::enumeration<ConnectionStatus>(
      "ConnectionStatus", {{ConnectionStatus::Connect, "connect", "Connect"},
                           {ConnectionStatus::Disconnect, "disconnect", "Disconnect"}});
  return type;
}

const support::json::EnumType& json_enum(std::type_identity<ApiErrorCode>) {
  static const auto type = support::json::enumeration<ApiErrorCode>(
      "ApiErrorCode", {
                          {ApiErrorCode::InvalidBoard, "invalid_board", "InvalidBoard"},
                          {ApiErrorCode::InvalidToken, "invalid_token", "InvalidToken"},
                          {ApiErrorCode::InvalidInput, "invalid_input", "InvalidInput"},
                          {ApiErrorCode::NotFound, "not_found", "NotFound"},
                          {ApiErrorCode::Unauthorized, "unauthorized", "Unauthorized"},
                          {ApiErrorCode::DatabaseError, "database_error", "DatabaseError"},
                          {ApiErrorCode::InternalError, "internal_error", "InternalError"},
                          {ApiErrorCode::InvalidParams, "invalid_params", "InvalidParams"},
                          {ApiErrorCode::PCBRevisionError, "p_c_b_revision_error", "PCBRevisionError"},
                          {ApiErrorCode::ManufacturerCapacityError, "manufacturer_capacity_error",
                           "ManufacturerCapacityError"},
                      });
  return type;
}

const support::json::RecordType& json_record(std::type_identity<ConnectionLogRequest>) {
  static const auto type = support::json::record<ConnectionLogRequest>(
      "ConnectionLogRequest", field("connection_status", &ConnectionLogRequest::connection_status),
      field("firmware_versions", &ConnectionLogRequest::firmware_versions),
      field("software_version", &ConnectionLogRequest::software_version),
      field("metadata", &ConnectionLogRequest::metadata));
  return type;
}

const support::json::RecordType& json_record(std::type_identity<ConnectionLogResponse>) {
  static const auto type = support::json::record<ConnectionLogResponse>(
      "ConnectionLogResponse", field("id", &ConnectionLogResponse::id));
  return type;
}

const support::json::RecordType& json_record(std::type_identity<PermissionRequest>) {
  static const auto type = support::json::record<PermissionRequest>(
      "PermissionRequest", field("bootloader_version", &PermissionRequest::bootloader_version),
      field("pcb_revision", &PermissionRequest::pcb_revision));
  return type;
}

const support::json::RecordType& json_record(std::type_identity<PermissionsResponse>) {
  static const auto type = support::json::record<PermissionsResponse>("PermissionsResponse");
  return type;
}

const support::json::RecordType& json_record(std::type_identity<InitiateUpdateRequest>) {
  static const auto type = support::json::record<InitiateUpdateRequest>(
      "InitiateUpdateRequest", field("image_type", &InitiateUpdateRequest::image_type),
      field("image_pcb_revision", &InitiateUpdateRequest::image_pcb_revision),
      field("old_firmware_version", &InitiateUpdateRequest::old_firmware_version),
      field("new_firmware_version", &InitiateUpdateRequest::new_firmware_version));
  return type;
}

const support::json::RecordType& json_record(std::type_identity<InitiateUpdateResponse>) {
  static const auto type = support::json::record<InitiateUpdateResponse>(
      "InitiateUpdateResponse", field("tracking_id", &InitiateUpdateResponse::tracking_id));
  return type;
}

const support::json::RecordType& json_record(std::type_identity<StatusUpdateRequest>) {
  static const auto type = support::json::record<StatusUpdateRequest>(
      "StatusUpdateRequest", field("tracking_id", &StatusUpdateRequest::tracking_id),
      field("status", &StatusUpdateRequest::status));
  return type;
}

const support::json::RecordType& json_record(std::type_identity<StatusUpdateResponse>) {
  static const auto type = support::json::record<StatusUpdateResponse>("StatusUpdateResponse");
  return type;
}

const support::json::RecordType& json_record(std::type_identity<ErrorResponse>) {
  static const auto type = support::json::record<ErrorResponse>(
      "ErrorResponse", field("error", &ErrorResponse::error), field("message", &ErrorResponse::message));
  return type;
}

std::string debug_text(const ErrorResponse& response) {
  return support::json::debug_text(response);
}

const char* to_json_name(ApiErrorCode code) {
  const auto* entry = json_enum(std::type_identity<ApiErrorCode>{}).find(static_cast<std::int64_t>(code));
  return entry != nullptr ? entry->json_name.data() : "";
}

const char* to_string(ApiErrorCode code) {
  const auto* entry = json_enum(std::type_identity<ApiErrorCode>{}).find(static_cast<std::int64_t>(code));
  return entry != nullptr ? entry->debug_name.data() : "";
}

const char* to_string(ConnectionStatus status) {
  return status == ConnectionStatus::Disconnect ? "disconnect" : "connect";
}

}  // namespace server_models
