/*
 * Connects to the R3E shared-memory page, reads a fresh copy of it whenever its new-data indicator
 * changes, and turns a page into per-wheel slip, a slip angle and scaled suspension travel.
 * connect_r3e keeps reopening the mapping until its version fields pass r3e_version_supported.
 * read_r3e_page then polls the head of the page, with sleeps set by the client's pacer, and
 * returns a shared copy only when the indicator differs from the one it last saw.
 * estimate_r3e_wheel_slip reads the process-wide learning's decision and baseline first. Then,
 * under the learning's mutex, it ties the learning to the vehicle model and feeds straight-line
 * cruising samples until a drivetrain is decided.
 */
#include "gamelink/r3e.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

#include "gamelink/ac_client.hpp"
#include "slip_common.hpp"
#include "support/log.hpp"

namespace gamelink {

namespace {

using namespace std::chrono_literals;
namespace o = r3e_offsets;

// Wait between attempts when the mapping opens but its version is refused, so a refused page is
// reopened at most once per interval instead of in a tight loop.
constexpr auto kRefusedRetry = 1s;
// Below this car speed the slip angle and understeer stay 0, since both divide by speed.
constexpr float kMinSpeedForAngles = 15.0F;
// Below this magnitude of forward velocity each wheel's longitudinal ratio stays 0, since the
// ratio divides by |v|.
constexpr float kMinForwardSpeed = 2.0F;
// Cruising samples needed before the axle averages may decide the drivetrain; below that count no
// decision is tried.
constexpr std::uint64_t kDecisionSamples = 50;

// Function-local static: one learning shared by every R3E estimate in the process, created on
// first use; it is reached only through its mutex or the SharedLearning methods.
slip::SharedLearning& learning() {
  static slip::SharedLearning instance;
  return instance;
}

spdlog::logger& r3e_log() {
  static const auto logger = support::logger("gamelink::raceroom_racing_experience");
  return *logger;
}

// Multiplier for a wheel's suspension deflection, chosen by that wheel's suspension kind field.
// Kinds 1 to 5 each have a factor; any other value, including 0 and negatives, leaves the
// deflection unscaled. Example: deflection 0.02 with kind 3 gives a travel of 0.06.
float suspension_factor(std::int32_t kind) {
  switch (kind) {
    case 1:
      return 1.2F;
    case 2:
      return 2.5F;
    case 3:
      return 3.0F;
    case 4:
      return 3.5F;
    case 5:
      return 4.0F;
    default:
      return 1.0F;
  }
}

}  // namespace

std::string r3e_mapping_name(std::string_view prefix) {
  return std::string(prefix) + "$R3E";
}

// Copies at most kR3ePageSize bytes into a new shared array; make_shared value-initializes it, so
// a shorter span leaves the rest as zero bytes.
R3ePage::R3ePage(std::span<const std::byte> page) {
  auto copy = std::make_shared<std::array<std::byte, kR3ePageSize>>();
  std::memcpy(copy->data(), page.data(), std::min(page.size(), kR3ePageSize));
  bytes_ = std::move(copy);
}

// Accepts only major version 3 with minor 4 or later: 3.4 and 3.9 pass, 3.3 and 4.0 fail.
bool r3e_version_supported(std::int32_t major, std::int32_t minor) {
  return major == 3 && minor >= 4;
}

// Loops until the page opens with a supported version or the budget ends. A failed open returns
// its error at once; a refused or unreadable version drops the mapping and sleeps kRefusedRetry
// before the next open.
support::Result<R3eClient, WaitEnd> connect_r3e(std::string_view name, const WaitBudget& budget) {
  while (true) {
    auto mapping = open_ac_page(name, kR3ePageSize, budget);
    if (!mapping) {
      return support::fail(mapping.error());
    }
    const auto major = mapping->read_at<std::int32_t>(o::kVersionMajor);
    const auto minor = mapping->read_at<std::int32_t>(o::kVersionMinor);
    // Either read can fail on a short mapping; both must succeed before the version is judged.
    if (major && minor && r3e_version_supported(*major, *minor)) {
      return R3eClient(std::move(*mapping));
    }
    // Drops the refused mapping before sleeping, so the next pass opens it afresh.
    mapping->reset();
    if (auto end = budget.sleep(kRefusedRetry)) {
      return support::fail(*end);
    }
  }
}

// Blocks until a new frame arrives, the page becomes unreadable, its version is refused or the
// budget ends. The first call only records the indicator and keeps waiting, so it returns the
// first frame after the call, never the page as it already stood.
support::Result<R3ePage, R3eReadEnd> read_r3e_page(R3eClient& client, const WaitBudget& budget) {
  const auto& view = client.mapping_;
  while (true) {
    // Read through copies, never in place: a page another process shrinks is a failed read, not a fault.
    // The version and the indicator in one read: a look is one system call.
    std::array<std::byte, o::kNewData + sizeof(std::uint32_t)> head;
    if (!view.copy_to(0, head)) {
      return support::fail(R3eReadEnd::Unreadable);
    }
    // Reads a T from the copied head with memcpy, so there is no unaligned or aliased access; the
    // value argument only supplies the type.
    const auto field = [&head]<class T>(std::size_t offset, T value) {
      std::memcpy(&value, head.data() + offset, sizeof(T));
      return value;
    };
    const auto major = field(o::kVersionMajor, std::int32_t{});
    const auto minor = field(o::kVersionMinor, std::int32_t{});
    const auto indicator = field(o::kNewData, std::uint32_t{});
    // Checked on every poll, not only at connect: a page whose version changes ends the read.
    if (!r3e_version_supported(major, minor)) {
      return support::fail(R3eReadEnd::UnsupportedVersion);
    }
    // On the first poll the indicator only becomes the baseline; the page is returned only once it
    // changes.
    if (!client.last_new_data_) {
      client.last_new_data_ = indicator;
    } else if (indicator != *client.last_new_data_) {
      auto page = share_page<kR3ePageSize>(view);
      if (!page) {
        return support::fail(R3eReadEnd::Unreadable);
      }
      client.last_new_data_ = indicator;
      // Records the frame time with the pacer; on_no_frame below gives the length of each sleep on
      // polls without a new frame.
      client.pacer_.on_frame(budget.clock().steady_now());
      return R3ePage(std::move(page));
    }
    // Any budget end other than Stopped is reported as DeadlinePassed.
    if (auto end = budget.sleep(client.pacer_.on_no_frame(budget.clock().steady_now()))) {
      return support::fail(*end == WaitEnd::Stopped ? R3eReadEnd::Stopped : R3eReadEnd::DeadlinePassed);
    }
  }
}

// The learning is read once through learnt() before the wheels are computed, so a drivetrain
// decided by this page only affects later pages.
R3eWheelSlip estimate_r3e_wheel_slip(const R3ePage& page) {
  const float v = static_cast<float>(page.at<double>(o::kForwardVelocity));
  const float speed = page.at<float>(o::kCarSpeed);
  const float steer = page.at<float>(o::kSteering);
  const float yaw_rate = static_cast<float>(page.at<double>(o::kYawRate));
  const float lateral = static_cast<float>(page.at<double>(o::kLateralVelocity));
  const float throttle = page.at<float>(o::kThrottle);
  const float brake = page.at<float>(o::kBrake);
  // Any non-finite car value marks every slip of this page as missing and keeps the page out of
  // the learning; wheel speed is checked per wheel below.
  const bool car_known = slip::all_finite({v, speed, steer, yaw_rate, lateral});

  R3eWheelSlip out;
  float alpha = 0.0F;
  // Slip angle is |lateral| / speed, capped at 2. Example: lateral 3 at speed 30 gives 0.1;
  // lateral 50 at speed 20 gives 2.
  if (speed > kMinSpeedForAngles) {
    alpha = std::min(2.0F, std::fabs(lateral) / speed);
  }
  const auto learnt = learning().learnt();
  float understeer = 0.0F;
  // Compares the yaw rate expected from steering and speed with the actual yaw rate in the
  // steering direction, giving a fraction from 0 (as expected or more) to 1 (no turn, or turning
  // the other way). Example: steer 0.5 at speed 40 gives ratio 1 and expected 0.5*40*0.091/2 =
  // 0.91; a yaw rate of 0.455 gives 0.5.
  if (speed > kMinSpeedForAngles && std::fabs(steer) > 0.1F) {
    const float ratio = speed / 40.0F;
    const float expected = std::fabs(steer) * speed * 0.091F / (ratio * ratio + 1.0F);
    const float actual = std::max(0.0F, yaw_rate * (std::signbit(steer) ? -1.0F : 1.0F));
    understeer = std::min(1.0F, std::max(0.0F, (expected - actual) / expected));
  }
  std::array<float, 4> raw{};
  // Slots 0 and 1 are the front axle and 2 and 3 the rear, matching the sample order the learning
  // expects; front wheels combine their ratio with understeer, rear wheels with the slip angle.
  for (std::size_t i = 0; i < 4; ++i) {
    const float wheel = page.at<float>(o::kWheelSpeed + 4 * i);
    float lambda = 0.0F;
    if (std::fabs(v) > kMinForwardSpeed) {
      // Ratio (v - wheel) / |v| clamped to ±2. Example: v 20 and wheel 22 give -0.1.
      lambda = std::clamp((v - wheel) / std::fabs(v), -2.0F, 2.0F);
    }
    // raw keeps the ratio before clamped_wheel_slip drops or reduces it for a car already decided
    // as Fwd.
    raw[i] = lambda;
    out.slip[i] = car_known && std::isfinite(wheel)
                      ? slip::clamped_wheel_slip(i < 2, lambda, i < 2 ? understeer : alpha, learnt)
                      : slip::kMissingSlip;
    // Deflection is a double per wheel (8 bytes apart); the kind is an int32 per wheel (4 bytes
    // apart).
    out.suspension_travel[i] = static_cast<float>(page.at<double>(o::kSuspensionDeflection + 8 * i)) *
                               suspension_factor(page.at<std::int32_t>(o::kSuspensionKind + 4 * i));
  }
  out.slip_angle = car_known ? alpha : slip::kMissingSlip;

  // Following the vehicle, sampling and deciding all run under one lock, so no other estimate or
  // reset can interleave between them.
  std::lock_guard lock(learning().mutex);
  auto& state = learning().state;
  const auto model = page.at<std::int32_t>(o::kVehicleModelId);
  // A model id of 0 or below leaves the learning tied to whichever car it had.
  if (model > 0) {
    if (const auto previous = slip::follow_vehicle(state, model)) {
      r3e_log().debug("R3E vehicle changed (model_id {} \u2192 {}): resetting drivetrain", *previous, model);
    }
  }
  // Samples come only from finite, cruising pages while the drivetrain is undecided; once it is
  // decided the sums freeze until a vehicle change or a reset.
  if (car_known && slip::all_finite({raw[0], raw[1], raw[2], raw[3], throttle, brake}) &&
      slip::cruising(speed, throttle, brake, steer) && state.drivetrain == Drivetrain::Unknown) {
    slip::add_cruising_sample(state, raw);
    if (state.count >= kDecisionSamples) {
      const auto [f, g] = slip::axle_averages(state);
      Drivetrain decided = Drivetrain::Unknown;
      // The driven axle must average above 0.015 and more than 2.5 times the other axle; both
      // above 0.015 without that margin is Awd; otherwise nothing is decided and sampling goes on.
      // Example: f 0.04 and g 0.01 give Fwd; f 0.03 and g 0.02 give Awd.
      if (f > 0.015 && f > 2.5 * g) {
        decided = Drivetrain::Fwd;
      } else if (g > 0.015 && g > 2.5 * f) {
        decided = Drivetrain::Rwd;
      } else if (f > 0.015 && g > 0.015) {
        decided = Drivetrain::Awd;
      }
      if (decided != Drivetrain::Unknown) {
        state.drivetrain = decided;
        r3e_log().debug("R3E drivetrain detected: {}  (front_avg={:.4f}  rear_avg={:.4f}  n={})",
                        to_string(decided), f, g, state.count);
      }
    }
  }
  return out;
}

// A copy taken under the mutex, so callers see one consistent snapshot.
DrivetrainLearning r3e_learning() {
  return learning().copy();
}

// Clears the decision, the sums and the vehicle, so later pages learn from scratch.
void reset_r3e_learning() {
  learning().reset();
}

}  // namespace gamelink
