/*
 * Turns suspension movement on one axle into a vibration. Each update stores the left and right
 * suspension travel in a ring and takes the spread of each side over the ring. It maps each spread
 * through level and drives the oscillator's amplitude and frequency from the larger value.
 * make_road_feel creates one front and one rear effect, splitting the zones between them by their
 * display names.
 */
#include "effects/road_feel.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <nlohmann/json.hpp>

#include "effects/settings.hpp"
#include "support/log.hpp"
#include "telemetry/car_state.hpp"

namespace effects {

std::string_view road_side_text(RoadSide side) {
  return side == RoadSide::Front ? "front" : "rear";
}

// Population standard deviation, dividing by n rather than n - 1. For example, {0, 2} has mean 1
// and gives sqrt((1 + 1) / 2) = 1. Empty input gives nullopt.
std::optional<float> std_dev(std::span<const float> values) {
  if (values.empty()) {
    return std::nullopt;
  }
  const auto n = static_cast<float>(values.size());
  float sum = 0.0f;
  for (float value : values) {
    sum += value;
  }
  const float mean = sum / n;
  float squares = 0.0f;
  for (float value : values) {
    const float delta = value - mean;
    squares += delta * delta;
  }
  return std::sqrt(squares / n);
}

RoadFeelFrontRear::RoadFeelFrontRear(RoadSide side, ZoneList zones, float relative_gain, float seat_gain,
                                     float backrest_gain, std::uint32_t sample_rate)
    : zones_(std::move(zones)),
      seat_gain_(seat_gain),
      backrest_gain_(backrest_gain),
      oscillator_(static_cast<float>(sample_rate), 38.0f, 0.0f),
      relative_gain_(relative_gain),
      side_(side) {}

std::string RoadFeelFrontRear::name() const {
  return "road_feel_front_rear_" + std::string(road_side_text(side_));
}

// Scales by 100, treats anything under 0.06 as zero, shifts the rest down by 0.06 and caps the
// result at 1. For example, a deviation of 0.005 gives 0.5 and then 0.44.
float RoadFeelFrontRear::level(float deviation) {
  const float scaled = 100.0f * deviation;
  if (scaled < 0.06f) {
    return 0.0f;
  }
  // fmin yields 1 for a deviation that is no number (a travel that was no number).
  return std::fmin(scaled - 0.06f, 1.0f);
}

void RoadFeelFrontRear::update(const telemetry::CarState& state) {
  const auto& left = side_ == RoadSide::Front ? state.wheels.front_left : state.wheels.rear_left;
  const auto& right = side_ == RoadSide::Front ? state.wheels.front_right : state.wheels.rear_right;
  // Overwrites the oldest entry; the write position wraps at kRingSize.
  travel_ring_[ring_index_] = {left.suspension_travel, right.suspension_travel};
  ring_index_ = (ring_index_ + 1) % kRingSize;

  std::array<float, kRingSize> lefts{};
  std::array<float, kRingSize> rights{};
  for (std::size_t i = 0; i < kRingSize; ++i) {
    lefts[i] = travel_ring_[i].first;
    rights[i] = travel_ring_[i].second;
  }
  // The whole ring is used, including slots still at zero after construction or reset.
  const float base = std::fmax(level(*std_dev(lefts)), level(*std_dev(rights)));
  // With base in 0..1, the amplitude is base^(2/3) and the frequency falls from 42 at 0 to 35 at
  // 1. For example, base 0.125 gives amplitude 0.25 and frequency 41.125.
  oscillator_.request_amplitude(std::pow(base, 0.6666667f));
  oscillator_.set_frequency(42.0f - 7.0f * base);
}

// Clears the travel history and requests silence. The ring's write position and the current
// frequency are kept.
void RoadFeelFrontRear::reset() {
  travel_ring_.fill({0.0f, 0.0f});
  oscillator_.request_amplitude(0.0f);
}

// Matching uses the lower-cased display name. Names containing "back" go to the second list and
// names containing "front" go to the first. Any other zone is logged and dropped; with the seat's
// names that happens to the seatMiddle zones.
std::pair<ZoneList, ZoneList> zones_by_side(const ZoneList& zones) {
  std::pair<ZoneList, ZoneList> sides;
  for (const auto& zone : zones) {
    std::string name(zone_display_text(zone.zone));
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name.find("back") != std::string::npos) {
      sides.second.push_back(zone);
    } else if (name.find("front") != std::string::npos) {
      sides.first.push_back(zone);
    } else {
      support::logger("app_lib::effects::road_feel_front_rear")
          ->warn("Roadfeel unmappable zone: {}", zone_display_text(zone.zone));
    }
  }
  return sides;
}

EffectList make_road_feel(ZoneList zones, float seat_gain, float backrest_gain, std::uint32_t sample_rate,
                          const UiEffect& settings, const EffectEnv& /*env*/) {
  auto [front, rear] = zones_by_side(zones);
  EffectList list;
  list.push_back(std::make_unique<RoadFeelFrontRear>(
      RoadSide::Front, std::move(front), settings.relative_gain, seat_gain, backrest_gain, sample_rate));
  list.push_back(std::make_unique<RoadFeelFrontRear>(RoadSide::Rear, std::move(rear), settings.relative_gain,
                                                     seat_gain, backrest_gain, sample_rate));
  return list;
}

// This effect offers no customizations.
std::optional<Customizations> RoadFeelFrontRear::customizations() const {
  return std::nullopt;
}

}  // namespace effects
