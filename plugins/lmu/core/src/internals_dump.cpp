/*
 * Writes readable text dumps of the game's telemetry and scoring records to two files, one block
 * of `key=value` lines per call. `open` opens each file the first time it is needed, creating the
 * folder if required, and keeps it open with a 2 KB full buffer until `close`. `start` reopens
 * both files truncated and writes a startup line. `marker` appends one line to both files.
 * `telemetry` and `scoring` each append a block to their own file. Fields the record types name
 * are printed directly, the rest are read by `at` from fixed byte offsets, and fixed-size char
 * arrays are printed with explicit lengths because they need not end in a NUL.
 */
#include "lmu_plugin/internals_dump.hpp"

#include <cmath>
#include <cstring>
#include <system_error>

#include "support/file_open.hpp"

namespace lmu_plugin {

namespace {

// Size of the full buffer given to `setvbuf`, so most of a record block reaches the file in a few
// large writes rather than one write per line.
constexpr std::size_t kFileBuffer = 2'048;

// A value of the game's record at a byte offset (the fields the shared contract leaves opaque).
template <class T, class Record>
T at(const Record& record, std::size_t offset) {
  // The caller must keep offset + sizeof(T) within the record. Some offsets, such as 541, are not
  // aligned for wider types.
  T value;
  // Copying the bytes avoids reading through a misaligned pointer or a pointer of another type
  // than the record's.
  std::memcpy(&value, reinterpret_cast<const std::byte*>(&record) + offset, sizeof value);
  return value;
}

// The length is the index of the first NUL, or N when there is none, so an unterminated array is
// still bounded. For example, {'a','b','\0','x'} gives "ab".
template <std::size_t N>
std::string_view text_of(const std::array<char, N>& bytes) {
  std::size_t n = 0;
  while (n < N && bytes[n] != '\0') {
    ++n;
  }
  return {bytes.data(), n};
}

// Expands to the int length and data pointer that a `%.*s` conversion takes, in that order.
// `text_of` runs twice per use.
#define LMU_TEXT(a) static_cast<int>(text_of(a).size()), text_of(a).data()

// `format` must have exactly three double conversions, and `v` must point at three consecutive
// doubles.
void vectors(std::FILE* f, const char* format, const double* v) {
  std::fprintf(f, format, v[0], v[1], v[2]);
}

// Prints the nine values as a row-major 3x3 matrix, one bracketed row per line.
void orientation(std::FILE* f, const std::array<double, 9>& o) {
  for (std::size_t row = 0; row < 3; ++row) {
    std::fprintf(f, "[%6.3f,%6.3f,%6.3f]\n", o[row * 3], o[row * 3 + 1], o[row * 3 + 2]);
  }
}

}  // namespace

// Returns the stream already open if there is one, so `path` and `mode` only take effect on the
// first call after `close`. A failed open leaves `file` null; that call writes nothing and the
// next call tries again. A failure to create the folder is ignored and shows up only as a failed
// open.
std::FILE* InternalsDump::open(std::FILE*& file, const std::filesystem::path& path, const char* mode) {
  if (file == nullptr) {
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    file = support::open_file(path, mode);
    if (file != nullptr) {
      std::setvbuf(file, nullptr, _IOFBF, kFileBuffer);
    }
  }
  return file;
}

void InternalsDump::start(double game_version) {
  // Closing first is what makes the `wb` opens below truncate. Otherwise `open` would hand back
  // the existing streams and the earlier content would stay.
  close();
  // Each pair holds the address of a stream member and that stream's path, so `open` can store the
  // new stream in the member.
  for (auto [file, path] : {std::pair{&telemetry_, telemetry_path()}, std::pair{&scoring_, scoring_path()}}) {
    if (auto* f = open(*file, path, "wb")) {
      std::fprintf(f, "-STARTUP- (version %.3f)\n", game_version);
    }
  }
}

void InternalsDump::marker(std::string_view text) {
  for (auto [file, path] : {std::pair{&telemetry_, telemetry_path()}, std::pair{&scoring_, scoring_path()}}) {
    // Append mode; a stream closed earlier is reopened and the marker is added after the existing
    // content.
    if (auto* f = open(*file, path, "ab")) {
      std::fprintf(f, "%.*s\n", static_cast<int>(text.size()), text.data());
    }
  }
}

void InternalsDump::telemetry(const game::TelemetryRecord& r) {
  auto* f = open(telemetry_, telemetry_path(), "ab");
  if (f == nullptr) {
    return;
  }
  std::fprintf(f, "DT=%.4f  ET=%.4f\n", r.delta_time, r.elapsed_time);
  std::fprintf(f, "Lap=%ld StartET=%.3f\n", static_cast<long>(r.lap_number), r.lap_start_time);
  std::fprintf(f, "Vehicle=%.*s\n", LMU_TEXT(r.vehicle_name));
  std::fprintf(f, "Track=%.*s\n", LMU_TEXT(r.track_name));
  vectors(f, "Pos=(%.3f,%.3f,%.3f)\n", r.position.data());
  vectors(f, "LocalVel=(%.2f,%.2f,%.2f)\n", r.local_velocity.data());
  vectors(f, "LocalAccel=(%.1f,%.1f,%.1f)\n", r.local_acceleration.data());
  orientation(f, r.orientation);
  vectors(f, "LocalRot=(%.3f,%.3f,%.3f)\n", r.local_rotation.data());
  vectors(f, "LocalRotAccel=(%.2f,%.2f,%.2f)\n", r.local_rotation_acceleration.data());
  // The rev limit has no named field and is read as a double at byte 532 of the record.
  std::fprintf(f, "Gear=%ld RPM=%.1f RevLimit=%.1f\n", static_cast<long>(r.gear), r.engine_rpm,
               at<double>(r, 532));
  std::fprintf(f, "Water=%.1f Oil=%.1f\n", r.engine_water_temperature, r.engine_oil_temperature);
  std::fprintf(f, "ClutchRPM=%.1f\n", r.clutch_rpm);
  const char* pedals[] = {"Throttle", "Brake", "Steering", "Clutch"};
  // Each input array holds four fractions in the order of `pedals`, scaled by 100 and printed as
  // percentages.
  for (std::size_t i = 0; i < 4; ++i) {
    std::fprintf(f, "Unfiltered%s=%.1f%%\n", pedals[i], 100.0 * r.unfiltered_inputs[i]);
  }
  for (std::size_t i = 0; i < 4; ++i) {
    std::fprintf(f, "Filtered%s=%.1f%%\n", pedals[i], 100.0 * r.filtered_inputs[i]);
  }
  // These values have no named fields either and are taken as doubles at consecutive 8-byte
  // offsets from 452 onward.
  std::fprintf(f, "SteeringShaftTorque=%.1f\n", at<double>(r, 452));
  std::fprintf(f, "Front3rdDeflection=%.3f Rear3rdDeflection=%.3f\n", at<double>(r, 460), at<double>(r, 468));
  std::fprintf(f, "FrontWingHeight=%.3f FrontRideHeight=%.3f RearRideHeight=%.3f\n", at<double>(r, 476),
               at<double>(r, 484), at<double>(r, 492));
  std::fprintf(f, "Drag=%.1f FrontDownforce=%.1f RearDownforce=%.1f\n", at<double>(r, 500),
               at<double>(r, 508), at<double>(r, 516));
  // The three flags and the eight dent values below are single bytes, promoted to int for `%d`.
  std::fprintf(f, "Fuel=%.1f ScheduledStops=%d Overheating=%d Detached=%d\n", at<double>(r, 524),
               at<std::uint8_t>(r, 540), at<std::uint8_t>(r, 541), at<std::uint8_t>(r, 542));
  std::fprintf(f, "Dents=(%d,%d,%d,%d,%d,%d,%d,%d)\n", at<std::uint8_t>(r, 544), at<std::uint8_t>(r, 545),
               at<std::uint8_t>(r, 546), at<std::uint8_t>(r, 547), at<std::uint8_t>(r, 548),
               at<std::uint8_t>(r, 549), at<std::uint8_t>(r, 550), at<std::uint8_t>(r, 551));
  std::fprintf(f, "LastImpactET=%.1f Mag=%.1f, Pos=(%.1f,%.1f,%.1f)\n", at<double>(r, 552),
               at<double>(r, 560), at<double>(r, 568), at<double>(r, 576), at<double>(r, 584));
  const char* wheels[] = {"FrontLeft", "FrontRight", "RearLeft", "RearRight"};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& w = r.wheels[i];
    std::fprintf(f, "Wheel=%s\n", wheels[i]);
    std::fprintf(f, "SuspensionDeflection=%.3f RideHeight=%.3f SuspForce=%.1f\n", w.suspension_deflection,
                 w.ride_height, w.suspension_force);
    std::fprintf(f, "BrakeTemp=%.1f BrakePressure=%.3f\n", w.brake_temperature, w.brake_pressure);
    // The wheel's rotation is printed with its sign flipped under the ForwardRotation label.
    std::fprintf(f, "ForwardRotation=%.1f Camber=%.3f\n", -w.rotation, w.camber);
    std::fprintf(f, "LateralPatchVel=%.2f LongitudinalPatchVel=%.2f\n", w.lateral_patch_velocity,
                 w.longitudinal_patch_velocity);
    std::fprintf(f, "LateralGroundVel=%.2f LongitudinalGroundVel=%.2f\n", w.lateral_ground_velocity,
                 w.longitudinal_ground_velocity);
    std::fprintf(f, "LateralForce=%.1f LongitudinalForce=%.1f\n", w.lateral_force, w.longitudinal_force);
    std::fprintf(f, "TireLoad=%.1f GripFract=%.3f TirePressure=%.1f\n", w.tyre_load, w.grip_fraction,
                 w.pressure);
    std::fprintf(f, "TireTemp(l/c/r)=%.1f/%.1f/%.1f\n", w.temperature[0], w.temperature[1], w.temperature[2]);
    std::fprintf(f, "Wear=%.3f TerrainName=%.*s SurfaceType=%d\n", w.wear, LMU_TEXT(w.terrain_name),
                 w.surface_type);
    std::fprintf(f, "Flat=%d Detached=%d\n", w.flat, w.detached);
  }
  const auto& o = r.orientation;
  // Each angle is `atan2` of one matrix element against the length of the other two in the same
  // row. For example, row o[6..8] = (0, 0, 1) gives pitch = atan2(0, 1) = 0.
  const double pitch = std::atan2(o[7], std::hypot(o[6], o[8]));
  const double roll = std::atan2(o[1], std::hypot(o[0], o[2]));
  // 57.296 is approximately 180/pi, turning radians into the printed degrees.
  std::fprintf(f, "Pitch = %.1f deg, Roll = %.1f deg\n", pitch * 57.296, roll * 57.296);
  const auto& v = r.local_velocity;
  // Speed is the length of the local velocity vector. For example, (3, 4, 0) gives 5, printed as
  // 18.0 KPH and 11.2 MPH, since 3.6 and 2.237 are the factors from metres per second. The extra
  // line feed separates blocks.
  const double speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  std::fprintf(f, "Speed = %.1f KPH, %.1f MPH\n\n", speed * 3.6, speed * 2.237);
}

// Prints one driver block for every element of `vehicles`. `s.vehicle_count` is printed but does
// not bound the loop, so the caller trims the span.
void InternalsDump::scoring(const game::ScoringRecord& s,
                            std::span<const game::VehicleScoringRecord> vehicles, const char* results) {
  auto* f = open(scoring_, scoring_path(), "ab");
  if (f == nullptr) {
    return;
  }
  std::fprintf(f, "TrackName=%.*s\n", LMU_TEXT(s.track_name));
  std::fprintf(f, "Session=%ld NumVehicles=%ld CurET=%.3f\n", static_cast<long>(s.session),
               static_cast<long>(s.vehicle_count), s.current_elapsed_time);
  std::fprintf(f, "EndET=%.3f MaxLaps=%ld LapDist=%.1f\n", s.end_time, static_cast<long>(s.max_laps),
               s.lap_distance);
  // A null `results` prints an empty line between the two stream markers.
  std::fprintf(f, "START STREAM\n%s\nEND STREAM\n", results != nullptr ? results : "");
  std::fprintf(f, "GamePhase=%d YellowFlagState=%d SectorFlags=(%d,%d,%d)\n", s.game_phase,
               s.yellow_flag_state, s.sector_flags[0], s.sector_flags[1], s.sector_flags[2]);
  std::fprintf(f, "InRealtime=%d StartLight=%d NumRedLights=%d\n", s.in_realtime, s.start_light,
               s.red_lights);
  std::fprintf(f, "PlayerName=%.*s PlrFileName=%.*s\n", LMU_TEXT(s.player_name),
               LMU_TEXT(s.player_file_name));
  // The weather values are read as doubles at 8-byte steps from byte 212 of the scoring record.
  std::fprintf(f, "DarkCloud=%.2f Raining=%.2f AmbientTemp=%.1f TrackTemp=%.1f\n", at<double>(s, 212),
               at<double>(s, 220), at<double>(s, 228), at<double>(s, 236));
  std::fprintf(f, "Wind=(%.1f,%.1f,%.1f) MinPathWetness=%.2f MaxPathWetness=%.2f\n", at<double>(s, 244),
               at<double>(s, 252), at<double>(s, 260), at<double>(s, 268), at<double>(s, 276));
  for (std::size_t i = 0; i < vehicles.size(); ++i) {
    const auto& v = vehicles[i];
    std::fprintf(f, "Driver %ld: %.*s\n", static_cast<long>(i), LMU_TEXT(v.driver_name));
    std::fprintf(f, " ID=%ld Vehicle=%.*s Class=%.*s IsPlayer=%d Control=%d\n", static_cast<long>(v.id),
                 LMU_TEXT(v.vehicle_name), LMU_TEXT(v.vehicle_class), v.is_player, v.control);
    std::fprintf(f, " Laps=%d Sector=%d FinishStatus=%d\n", v.laps_completed, v.sector, v.finish_status);
    std::fprintf(f, " LapDist=%.1f PathLat=%.2f RelevantTrackEdge=%.2f\n", v.lap_distance, v.path_lateral,
                 v.track_edge);
    std::fprintf(f, " Best=(%.3f, %.3f, %.3f) Last=(%.3f, %.3f, %.3f) Current=(%.3f, %.3f)\n",
                 v.best_times[0], v.best_times[1], v.best_times[2], v.last_times[0], v.last_times[1],
                 v.last_times[2], v.current_sectors[0], v.current_sectors[1]);
    std::fprintf(f, " Pitstops=%d Penalties=%d InPits=%d Place=%d\n", v.pit_stops, v.penalties, v.in_pits,
                 v.place);
    std::fprintf(f, " TimeBehindNext=%.3f LapsBehindNext=%ld TimeBehindLeader=%.3f LapsBehindLeader=%ld\n",
                 v.time_behind_next, static_cast<long>(v.laps_behind_next), v.time_behind_leader,
                 static_cast<long>(v.laps_behind_leader));
    std::fprintf(f, " LapStartET=%.3f\n", v.lap_start_time);
    // `motion` holds three consecutive triples (position, velocity, acceleration) starting at
    // indices 0, 3 and 6. `rotation` holds two triples starting at 0 and 3.
    vectors(f, " Pos=(%.3f,%.3f,%.3f)\n", v.motion.data());
    vectors(f, " LocalVel=(%.2f,%.2f,%.2f)\n", v.motion.data() + 3);
    vectors(f, " LocalAccel=(%.1f,%.1f,%.1f)\n", v.motion.data() + 6);
    orientation(f, v.orientation);
    vectors(f, " LocalRot=(%.3f,%.3f,%.3f)\n", v.rotation.data());
    vectors(f, " LocalRotAccel=(%.2f,%.2f,%.2f)\n", v.rotation.data() + 3);
  }
  std::fputc('\n', f);
}

// Both members are set back to null, so calling `close` twice does nothing the second time. A
// later `marker`, `telemetry` or `scoring` call reopens the file in append mode.
void InternalsDump::close() {
  for (auto** file : {&telemetry_, &scoring_}) {
    if (*file != nullptr) {
      std::fclose(*file);
      *file = nullptr;
    }
  }
}

}  // namespace lmu_plugin
