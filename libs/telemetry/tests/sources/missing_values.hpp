#pragma once
// The check of a game's conversion given a value that is no finite number (NaN, ±infinity): a table
// per game of the value spoilt and where it lands in the car state.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "telemetry/car_state.hpp"

namespace telemetry::testing {

// A game value that is no finite number is missing. Where it lands in the car state, the state says
// so: `pointer` (a JSON pointer into the car state's JSON form) reads `value` there, null (non-finite
// or absent) unless the field has its own "no value" (rpm 0, no ABS). Every other field reads as it
// does with a finite value in its place: nothing is made from the missing value.
struct Landing {
  std::string pointer;
  nlohmann::json value = nullptr;
};

// One row of a game's table: a sample spoilt with `bad` in one game value, and where that lands.
template <class Sample>
struct MissingValueRow {
  std::string name;
  std::function<void(Sample&, double bad)> spoil;
  std::vector<Landing> lands;
  std::vector<double> values = {std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()};
};

// Converts `good`, then each row's spoilt copy of it, and compares their JSON forms field by field.
template <class Sample, class Convert>
void expect_missing_values_land(const Sample& good, Convert convert,
                                const std::vector<MissingValueRow<Sample>>& rows) {
  const auto baseline = nlohmann::json::parse(to_json(convert(good)));
  for (const auto& row : rows) {
    for (const double bad : row.values) {
      SCOPED_TRACE(row.name + " = " + std::to_string(bad));
      Sample spoilt = good;
      row.spoil(spoilt, bad);
      auto expected = baseline;
      for (const auto& land : row.lands) {
        const nlohmann::json::json_pointer at(land.pointer);
        EXPECT_NE(expected.at(at), land.value) << land.pointer << " reads so with a finite value too";
        expected[at] = land.value;
      }
      const auto got = nlohmann::json::parse(to_json(convert(spoilt))).flatten();
      const auto want = expected.flatten();
      for (const auto& [pointer, value] : want.items()) {
        EXPECT_EQ(got.value(pointer, nlohmann::json("(no such field)")), value) << pointer;
      }
    }
  }
}

// The pointers of one field in the four wheels ("/wheels/front_left/slip", ...).
inline std::vector<Landing> every_wheel(std::string_view field, nlohmann::json value = nullptr) {
  std::vector<Landing> lands;
  for (const char* wheel : {"front_left", "front_right", "rear_left", "rear_right"}) {
    lands.push_back({"/wheels/" + std::string(wheel) + "/" + std::string(field), value});
  }
  return lands;
}

inline std::vector<Landing> joined(std::vector<Landing> first, const std::vector<Landing>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

}  // namespace telemetry::testing
