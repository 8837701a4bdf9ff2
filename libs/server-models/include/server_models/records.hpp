#pragma once
// The backend's request and reply records and its error body. All written JSON is compact with the
// members in declaration order; replies are read with the strict record codec (object or array
// form, unknown members skipped, a member given twice refused).
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace support::json {
class RecordType;
class EnumType;
}  // namespace support::json

namespace server_models {

enum class ConnectionStatus : std::uint8_t { Connect, Disconnect };

// POST /api/board/logs/connections
struct ConnectionLogRequest {
  ConnectionStatus connection_status = ConnectionStatus::Connect;  // "connect" / "disconnect"
  nlohmann::json firmware_versions;                                // any JSON value; null for none
  std::string software_version;
  nlohmann::json metadata;  // any JSON value; null for none
};

struct ConnectionLogResponse {
  std::uint64_t id = 0;
};

// POST /api/board/update/permission
struct PermissionRequest {
  std::string bootloader_version;  // "major.minor.build"
  std::uint8_t pcb_revision = 0;   // board type code: 6, 7 or 0
};

// Any JSON object, or an empty array.
struct PermissionsResponse {};

// POST /api/board/update/initiate (the firmware updater)
struct InitiateUpdateRequest {
  std::uint8_t image_type = 0;          // the image header's flags byte, unchanged
  std::uint8_t image_pcb_revision = 0;  // the image header's target board type (0: none stated)
  std::string old_firmware_version;     // empty when the board reports none for that part
  std::string new_firmware_version;
};

struct InitiateUpdateResponse {
  std::int64_t tracking_id = 0;
};

// The outcome of one image update: "success", or {"failed":{"error":"<text>"}}.
struct UpdateOutcome {
  bool success = true;
  std::string error;  // failure text (ignored on success)
};

// POST /api/board/update/status (the firmware updater)
struct StatusUpdateRequest {
  std::int64_t tracking_id = 0;
  UpdateOutcome status;
};

struct StatusUpdateResponse {};

enum class ApiErrorCode : std::uint8_t {
  InvalidBoard,
  InvalidToken,
  InvalidInput,
  NotFound,
  Unauthorized,
  DatabaseError,
  InternalError,
  InvalidParams,
  PCBRevisionError,           // JSON "p_c_b_revision_error"
  ManufacturerCapacityError,  // JSON "manufacturer_capacity_error"
};

// The backend's error body.
struct ErrorResponse {
  ApiErrorCode error = ApiErrorCode::InternalError;
  std::optional<std::string> message;  // null or absent: none

  friend bool operator==(const ErrorResponse&, const ErrorResponse&) = default;
};

// `ErrorResponse { error: NotFound, message: Some("x") }` (message None when absent).
std::string debug_text(const ErrorResponse& response);
// The JSON string of a code ("p_c_b_revision_error").
const char* to_json_name(ApiErrorCode code);
// The variant name ("PCBRevisionError").
const char* to_string(ApiErrorCode code);
const char* to_string(ConnectionStatus status);  // "connect", "disconnect"

const support::json::EnumType& json_enum(std::type_identity<ConnectionStatus>);
const support::json::EnumType& json_enum(std::type_identity<ApiErrorCode>);
const support::json::RecordType& json_record(std::type_identity<ConnectionLogRequest>);
const support::json::RecordType& json_record(std::type_identity<ConnectionLogResponse>);
const support::json::RecordType& json_record(std::type_identity<PermissionRequest>);
const support::json::RecordType& json_record(std::type_identity<PermissionsResponse>);
const support::json::RecordType& json_record(std::type_identity<InitiateUpdateRequest>);
const support::json::RecordType& json_record(std::type_identity<InitiateUpdateResponse>);
const support::json::RecordType& json_record(std::type_identity<StatusUpdateRequest>);
const support::json::RecordType& json_record(std::type_identity<StatusUpdateResponse>);
const support::json::RecordType& json_record(std::type_identity<ErrorResponse>);

}  // namespace server_models
