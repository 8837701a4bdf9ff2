#include "scenarios.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>

namespace recordings {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kGravity = 9.81;
constexpr double kWheelbase = 2.65;      // m
constexpr double kSteeringRatio = 13.0;  // steering-wheel angle per road-wheel angle
constexpr int kIdleRpm = 950;
constexpr int kMaxRpm = 7800;
constexpr int kShiftRpm = 7200;
// Engine rpm per m/s of road speed in each gear (index 0 is neutral).
constexpr double kRpmPerMps[] = {0, 420, 290, 215, 170, 140, 118};
// Peak drive acceleration (m/s²) at full throttle in each gear.
constexpr double kGearPull[] = {0, 9.5, 7.2, 5.4, 4.2, 3.4, 2.8};

// splitmix64: small, fast and identical on every platform (unlike <random>'s distributions).
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }

 private:
  std::uint64_t state_;
};

// Smooth value noise in [-1, 1] over a continuous coordinate (lattice spacing 1).
class SmoothNoise {
 public:
  explicit SmoothNoise(std::uint64_t seed) : seed_(seed) {}
  double at(double x) const {
    const double cell = std::floor(x);
    const double f = x - cell;
    const double w = (1 - std::cos(f * kPi)) / 2;
    const auto i = static_cast<std::int64_t>(cell);
    return lattice(i) * (1 - w) + lattice(i + 1) * w;
  }

 private:
  double lattice(std::int64_t i) const {
    Rng rng(seed_ ^ (static_cast<std::uint64_t>(i) * 0xd1b54a32d192ed03ull));
    return rng.uniform() * 2 - 1;
  }
  std::uint64_t seed_;
};

// What the script asks of the car in one step.
struct Controls {
  double throttle = 0;
  double brake = 0;
  double steering = 0;  // steering-wheel radians, positive = left
  double clutch = 0;
  int gear = 1;            // 0 = neutral
  double spin = 0;         // extra rear wheel slip (traction lost), scripted
  double understeer = 0;   // extra front slip angle, scripted
  double roughness = 0.2;  // road texture amplitude, 0..1
  double kerb_left = 0;    // kerb strike height on the left wheels (m)
  double kerb_right = 0;
  double cobbles = 0;  // high-frequency texture amplitude, 0..1
  bool abs_allowed = true;
  std::uint32_t lap = 1;
};

// The car as a script sees it.
struct CarView {
  double t = 0;      // seconds since the scenario started
  double speed = 0;  // m/s
  double rpm = 0;
  int gear = 0;
};

using Script = std::function<Controls(const CarView&)>;

double quantize(double value, double step) {
  return std::round(value / step) * step;
}

class Car {
 public:
  Car(std::uint64_t seed, std::uint64_t start_epoch_ms, double start_speed_mps)
      : rng_(seed),
        road_(seed * 31 + 7),
        road_fine_(seed * 17 + 3),
        epoch_start_ms_(start_epoch_ms),
        speed_(start_speed_mps) {}

  Sample step(const Script& script) {
    // A 120 Hz source with a little scheduling jitter, in whole microseconds.
    const auto dt_us = static_cast<std::uint64_t>(8333 + static_cast<int>(rng_.range(-350, 350)));
    const double dt = static_cast<double>(dt_us) / 1e6;
    elapsed_us_ += dt_us;
    const double t = static_cast<double>(elapsed_us_) / 1e6;
    const Controls c = script(CarView{t, speed_, rpm_, gear_});
    gear_ = c.gear;

    // Engine and drive.
    const bool coupled = gear_ > 0 && c.clutch < 0.5;
    double drive = 0;
    if (!coupled) {
      const double target = kIdleRpm + c.throttle * (kMaxRpm - kIdleRpm);
      rpm_ += (target - rpm_) * std::min(1.0, dt * (target > rpm_ ? 7.0 : 4.0));
    } else {
      const double wheel_rpm = speed_ * kRpmPerMps[gear_];
      // Below idle the clutch slips: the engine holds its own speed.
      rpm_ = std::max(wheel_rpm, kIdleRpm + c.throttle * 2800 * std::clamp(1 - wheel_rpm / 3000, 0.0, 1.0));
      const double torque = 0.62 + 0.38 * std::sin(std::clamp((rpm_ - 1500) / 5500, 0.0, 1.0) * kPi * 0.9);
      drive = c.throttle * kGearPull[gear_] * torque;
    }
    if (rpm_ > kMaxRpm - 80) {
      rpm_ = kMaxRpm - 80 - rng_.range(0, 260);  // limiter bounce
      drive = 0;
    }

    // Braking with ABS: a locking pulse every few tens of milliseconds while braking hard.
    bool abs = false;
    double lock = 0;
    if (c.brake > 0.55 && speed_ > 4 && c.abs_allowed) {
      abs_timer_ -= dt;
      if (abs_timer_ <= 0) {
        abs_on_ = !abs_on_;
        abs_timer_ = abs_on_ ? rng_.range(0.035, 0.085) : rng_.range(0.02, 0.05);
      }
      abs = abs_on_;
      lock = abs_on_ ? rng_.range(0.25, 0.6) * c.brake : 0.05;
    } else {
      abs_on_ = false;
      abs_timer_ = 0;
    }
    const double braking = c.brake * (abs ? 12.0 : 13.5);
    const double drag = speed_ > 0.05 ? 0.18 + 0.00042 * speed_ * speed_ : 0;
    const double longitudinal = speed_ > 0.05 || drive > 0 ? drive - braking - drag : 0;
    speed_ = std::max(0.0, speed_ + longitudinal * dt);

    // Cornering: yaw rate from the steering, limited by grip, followed with a short lag.
    const double road_angle = c.steering / kSteeringRatio;
    double target_yaw = speed_ * std::tan(road_angle) / kWheelbase;
    const double grip_limit = 1.65 * kGravity / std::max(speed_, 1.0);
    target_yaw = std::clamp(target_yaw, -grip_limit, grip_limit);
    const double previous_heading = heading_;
    yaw_rate_ += (target_yaw - yaw_rate_) * std::min(1.0, dt * 9.0);
    heading_ += yaw_rate_ * dt;
    if (heading_ > kPi) {
      heading_ -= 2 * kPi;
    } else if (heading_ < -kPi) {
      heading_ += 2 * kPi;
    }
    const double lateral = speed_ * yaw_rate_;
    distance_ += speed_ * dt;

    // Road surface under each wheel: the rear wheels meet what the front wheels met a wheelbase ago.
    const double pitch = -longitudinal * 0.0011;  // nose dives under braking
    const double roll = lateral * 0.0009;         // outside wheels compress
    double heights[4];
    for (int w = 0; w < 4; ++w) {
      const bool left = w % 2 == 0;
      const bool front = w < 2;
      const double x = distance_ - (front ? 0 : kWheelbase);
      const double side = left ? 0 : 57.3;
      double h =
          c.roughness * 0.006 * road_.at(x * 0.9 + side) + c.roughness * 0.0025 * road_fine_.at(x * 6 + side);
      h += c.cobbles * 0.004 * road_fine_.at(x * 28 + side * 3);
      h += left ? c.kerb_left : c.kerb_right;
      heights[w] = h;
      const double load = (front ? pitch : -pitch) + (left ? -roll : roll);
      suspension_[w] = 0.045 + load + h + rng_.range(-0.0002, 0.0002);
    }
    const double mean_height = (heights[0] + heights[1] + heights[2] + heights[3]) / 4;
    const double vertical = (mean_height - 2 * last_height_ + before_last_height_) / (dt * dt) * 0.35;
    before_last_height_ = last_height_;
    last_height_ = mean_height;

    Sample s;
    s.lap = c.lap;
    s.ms_since_last_update = static_cast<double>(dt_us) / 1000.0;
    s.ms_since_epoch = epoch_start_ms_ + elapsed_us_ / 1000;
    s.speed_kph = quantize(speed_ * 3.6, 0.01);
    s.rpm = static_cast<int>(std::lround(rpm_));
    s.max_rpm = kMaxRpm;
    s.gear = gear_;
    s.abs = abs;
    s.yaw_delta = quantize(heading_ - previous_heading, 0.00001);
    s.yaw_rate = quantize(yaw_rate_, 0.0001);
    s.heading = quantize(heading_, 0.0001);
    s.velocity[0] = quantize(speed_ * std::sin(heading_), 0.01);
    s.velocity[1] = quantize(rng_.range(-0.02, 0.02), 0.01);
    s.velocity[2] = quantize(speed_ * std::cos(heading_), 0.01);
    const double slip_base = speed_ > 1 ? 0.01 + std::abs(longitudinal) * 0.004 : 0;
    const double front_angle =
        speed_ > 1 ? lateral / kGravity * 0.045 + c.understeer * (road_angle >= 0 ? 1 : -1) : 0;
    const double rear_angle = speed_ > 1 ? lateral / kGravity * 0.035 : 0;
    for (int w = 0; w < 4; ++w) {
      const bool front = w < 2;
      double slip = slip_base + rng_.range(0, 0.004);
      if (front) {
        slip += lock + c.understeer * 0.8;
      } else {
        slip += c.spin * rng_.range(0.85, 1.15) + lock * 0.6;
      }
      s.wheels[w].slip = quantize(slip, 0.001);
      s.wheels[w].slip_angle = quantize(front ? front_angle : rear_angle + c.spin * 0.06, 0.0001);
      s.wheels[w].suspension_travel = quantize(suspension_[w], 0.0001);
    }
    s.accel_lateral = quantize(lateral, 0.01);
    s.accel_longitudinal = quantize(longitudinal, 0.01);
    s.accel_vertical = quantize(std::clamp(vertical, -40.0, 40.0), 0.01);
    s.throttle = quantize(c.throttle, 0.001);
    s.brake = quantize(c.brake, 0.001);
    s.steering = quantize(c.steering, 0.0001);
    s.clutch = quantize(c.clutch, 0.001);
    return s;
  }

  [[nodiscard]] double elapsed_seconds() const { return static_cast<double>(elapsed_us_) / 1e6; }

 private:
  Rng rng_;
  SmoothNoise road_;
  SmoothNoise road_fine_;
  std::uint64_t epoch_start_ms_;
  std::uint64_t elapsed_us_ = 0;
  double speed_;
  double rpm_ = kIdleRpm;
  int gear_ = 0;
  double heading_ = 0.35;
  double yaw_rate_ = 0;
  double distance_ = 0;
  double suspension_[4] = {0.045, 0.045, 0.045, 0.045};
  double last_height_ = 0;
  double before_last_height_ = 0;
  bool abs_on_ = false;
  double abs_timer_ = 0;
};

Scenario run(std::string name, std::uint64_t seed, std::uint64_t epoch_ms, double seconds,
             double start_speed_kph, const Script& script) {
  Scenario scenario{std::move(name), {}};
  Car car(seed, epoch_ms, start_speed_kph / 3.6);
  while (car.elapsed_seconds() < seconds) {
    scenario.samples.push_back(car.step(script));
  }
  return scenario;
}

// Sequential gearbox driven by rpm: up at the shift point, down when the rpm falls low.
class ShiftLogic {
 public:
  int update(const CarView& car, bool braking) {
    if (car.t < hold_until_) {
      return gear_;
    }
    if (gear_ < 6 && car.rpm > kShiftRpm && !braking) {
      ++gear_;
      hold_until_ = car.t + 0.25;
    } else if (gear_ > 1 && car.speed * kRpmPerMps[gear_ - 1] < (braking ? 6200 : 3000)) {
      --gear_;
      hold_until_ = car.t + (braking ? 0.35 : 0.25);
    }
    return gear_;
  }
  [[nodiscard]] bool shifting(double t) const { return t < hold_until_ - 0.17; }
  void set(int gear) { gear_ = gear; }

 private:
  int gear_ = 1;
  double hold_until_ = 0;
};

// Engine: revs swept in neutral (slow ramps, blips, the limiter), then pulls in third gear.
Scenario engine() {
  return run("Engine", 11, 1'750'083'000'000, 32, 0, [](const CarView& car) {
    Controls c;
    c.roughness = 0.05;
    const double t = car.t;
    if (t < 14) {
      c.gear = 0;
      const double phase = std::fmod(t, 7.0);
      if (phase < 3.0) {
        c.throttle = phase / 3.0;  // slow sweep up to the limiter
      } else if (phase < 4.0) {
        c.throttle = 1.0;  // on the limiter
      } else if (phase < 5.0) {
        c.throttle = 0;
      } else {
        c.throttle = std::fmod(phase, 0.5) < 0.15 ? 0.8 : 0.0;  // blips
      }
    } else if (t < 15) {
      c.gear = 1;
      c.clutch = 1.0 - (t - 14);
      c.throttle = 0.35;
    } else {
      c.gear = car.speed < 9 ? 1 : (car.speed < 16 ? 2 : 3);
      const double phase = std::fmod(t - 15, 6.0);
      c.throttle = phase < 3.5 ? std::min(1.0, 0.4 + phase / 2) : 0.0;
      c.brake = phase >= 3.5 && phase < 5.5 ? 0.35 : 0.0;
      c.abs_allowed = false;
    }
    return c;
  });
}

// Gearshift: standing starts through all six gears, then braking with downshifts, twice.
Scenario gearshift() {
  auto shifts = std::make_shared<ShiftLogic>();
  return run("Gearshift", 23, 1'750'086'600'000, 50, 0, [shifts](const CarView& car) {
    Controls c;
    c.roughness = 0.1;
    c.abs_allowed = false;
    const double t = std::fmod(car.t, 25.0);
    const bool braking = t >= 18.0 && t < 23.0;
    if (t < 0.6) {
      shifts->set(1);
      c.clutch = 1.0 - t / 0.6;
      c.throttle = 0.7;
    } else if (t < 18.0) {
      c.throttle = 1.0;
    }
    if (braking) {
      c.brake = t < 21.0 ? 0.5 : 0.3;
    }
    if (t >= 23.0) {
      c.brake = car.speed > 0.5 ? 0.5 : 0.0;
    }
    c.gear = shifts->update(car, braking || t >= 23.0);
    if (shifts->shifting(car.t)) {
      c.throttle = braking ? 0.5 : c.throttle * 0.2;  // blip on the way down, ignition cut on the way up
    }
    return c;
  });
}

// ABS: three runs up to speed, each ended by a full stop on the brakes with ABS working.
Scenario abs() {
  auto shifts = std::make_shared<ShiftLogic>();
  return run("ABS", 37, 1'750'090'200'000, 42, 60, [shifts](const CarView& car) {
    Controls c;
    c.roughness = 0.15;
    const double t = std::fmod(car.t, 14.0);
    const bool braking = t >= 9.0;
    if (!braking) {
      c.throttle = 1.0;
    } else {
      c.brake = car.speed > 9 ? (t < 9.15 ? (t - 9.0) / 0.15 : 1.0) : 0.3;
      c.steering = t > 10.5 ? 0.6 * std::sin((t - 10.5) * 1.4) : 0;  // trail-braking into a bend
    }
    c.gear = shifts->update(car, braking);
    if (shifts->shifting(car.t) && !braking) {
      c.throttle = 0.2;
    }
    return c;
  });
}

// Road feel: steady driving over changing surfaces: smooth tarmac, rough patches, kerbs, cobbles.
Scenario road_feel() {
  return run("Road Feel", 41, 1'750'093'800'000, 40, 130, [](const CarView& car) {
    Controls c;
    const double t = car.t;
    c.gear = 5;
    c.throttle = car.speed < 38 ? 0.55 : 0.3;
    c.steering = 0.12 * std::sin(t * 0.4);
    const double section = std::fmod(t, 20.0);
    if (section < 5) {
      c.roughness = 0.1;  // smooth
    } else if (section < 10) {
      c.roughness = 0.9;  // rough, patched tarmac
    } else if (section < 15) {
      c.roughness = 0.3;
      // kerbs: short strikes on one side, then the other
      const double k = std::fmod(section - 10, 2.5);
      if (k < 0.35) {
        c.kerb_left = 0.012 + 0.01 * std::sin(k * 120);
      } else if (k > 1.25 && k < 1.6) {
        c.kerb_right = 0.012 + 0.01 * std::sin(k * 120);
      }
    } else {
      c.roughness = 0.25;
      c.cobbles = 1.0;
    }
    return c;
  });
}

// Wheel slip: wheelspin at the start, then corners with understeer on entry and oversteer bursts
// on the throttle out of each corner.
Scenario wheel_slip() {
  auto shifts = std::make_shared<ShiftLogic>();
  auto rng = std::make_shared<Rng>(59);
  auto burst_end = std::make_shared<double>(0.0);
  auto burst_size = std::make_shared<double>(0.0);
  return run("WheelSlip", 53, 1'750'097'400'000, 40, 0, [=](const CarView& car) {
    Controls c;
    c.roughness = 0.2;
    const double t = car.t;
    if (t < 3.0) {
      shifts->set(1);
      c.gear = 1;
      c.throttle = 1.0;
      c.spin = t < 2.2 ? 2.6 * (1 - t / 2.2) + 0.3 : 0;  // launch wheelspin
      return c;
    }
    const double phase = std::fmod(t - 3.0, 9.25);
    const double direction = std::fmod(std::floor((t - 3.0) / 9.25), 2.0) == 0 ? 1.0 : -1.0;
    if (phase < 3.0) {
      c.throttle = 1.0;  // straight
    } else if (phase < 4.2) {
      c.brake = 0.45;  // brake and turn in: understeer
      c.steering = direction * (phase - 3.0) / 1.2 * 1.4;
      c.understeer = 0.04 + 0.05 * (phase - 3.0);
      c.abs_allowed = false;
    } else if (phase < 6.0) {
      c.steering = direction * 1.4;
      c.throttle = 0.3;
      c.understeer = 0.03;
    } else {
      // corner exit: throttle on, rear steps out in bursts
      c.steering = direction * std::max(0.0, 1.4 - (phase - 6.0) * 0.6);
      c.throttle = 1.0;
      if (t > *burst_end + 0.4) {
        *burst_end = t + rng->range(0.25, 0.75);
        *burst_size = rng->range(0.8, 3.2);
      }
      if (t < *burst_end) {
        c.spin = *burst_size;
        c.steering -= direction * 0.5;  // counter-steer
      }
    }
    c.gear = shifts->update(car, c.brake > 0);
    return c;
  });
}

// A session in the game: a lap's worth of mixed driving, crossing the line once.
Scenario acc_game() {
  auto shifts = std::make_shared<ShiftLogic>();
  shifts->set(3);
  return run("ACC Game", 67, 1'750'101'000'000, 70, 110, [shifts](const CarView& car) {
    Controls c;
    const double t = car.t;
    c.lap = t < 52.0 ? 3 : 4;
    c.roughness = 0.35;
    // A lap as a list of sections: straight, braking zone, corner, exit with kerbs.
    const double phase = std::fmod(t, 13.0);
    const double direction = std::fmod(std::floor(t / 13.0), 3.0) == 1 ? -1.0 : 1.0;
    if (phase < 6.0) {
      c.throttle = 1.0;
      c.cobbles = phase > 5 ? 0.4 : 0.0;
    } else if (phase < 8.0) {
      c.brake = car.speed > 20 ? 1.0 : 0.4;
      c.steering = direction * std::max(0.0, phase - 7.2) * 0.9;
    } else if (phase < 10.5) {
      c.steering = direction * 1.1;
      c.throttle = 0.45;
      c.understeer = 0.03;
      c.kerb_left = direction > 0 && phase > 9.3 && phase < 9.6 ? 0.015 : 0.0;
      c.kerb_right = direction < 0 && phase > 9.3 && phase < 9.6 ? 0.015 : 0.0;
    } else {
      c.steering = direction * std::max(0.0, 1.1 - (phase - 10.5) * 0.5);
      c.throttle = 1.0;
      c.spin = phase < 11.4 ? 0.9 : 0.0;
    }
    c.gear = shifts->update(car, c.brake > 0.3);
    if (shifts->shifting(t) && c.brake == 0) {
      c.throttle *= 0.2;
    }
    return c;
  });
}

}  // namespace

std::vector<Scenario> build_scenarios() {
  std::vector<Scenario> all;
  all.push_back(abs());
  all.push_back(acc_game());
  all.push_back(engine());
  all.push_back(gearshift());
  all.push_back(road_feel());
  all.push_back(wheel_slip());
  return all;
}

}  // namespace recordings
