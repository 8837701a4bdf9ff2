#pragma once
// Scripted driving scenarios for the stored test recordings. Each scenario is a deterministic
// function of its script and a fixed seed (our own PRNG and plain arithmetic), so the same build
// always produces the same recordings.
#include <cstdint>
#include <string>
#include <vector>

namespace recordings {

struct WheelSample {
  double slip = 0;
  double slip_angle = 0;
  double suspension_travel = 0;
};

// One sample of a scripted car, in the units of a car state (km/h, rpm, radians, m/s, m/s²).
struct Sample {
  std::uint32_t lap = 0;
  double ms_since_last_update = 0;
  std::uint64_t ms_since_epoch = 0;
  double speed_kph = 0;
  int rpm = 0;
  int max_rpm = 0;
  int gear = 0;
  bool abs = false;
  double yaw_delta = 0;
  double yaw_rate = 0;
  double heading = 0;
  double velocity[3] = {0, 0, 0};
  WheelSample wheels[4];  // front left, front right, rear left, rear right
  double accel_lateral = 0;
  double accel_longitudinal = 0;
  double accel_vertical = 0;
  double throttle = 0;
  double brake = 0;
  double steering = 0;  // radians at the steering wheel
  double clutch = 0;
};

struct Scenario {
  std::string name;  // the stored recording's name without ".jsonl.gz"
  std::vector<Sample> samples;
};

// The six scenarios, sorted by name: "ABS", "ACC Game", "Engine", "Gearshift", "Road Feel",
// "WheelSlip".
std::vector<Scenario> build_scenarios();

}  // namespace recordings
