/*
 * Connects to the game's shared page, hands out one immutable copy of it per new game frame, and
 * estimates per-wheel slip and understeer from a copy. connect_ams2 waits until the page reports a
 * game state of 2 or more. read_ams2_page uses the page's sequence counter, odd while the game
 * writes, to wait out writes, skip repeated frames and count frames for the pacer.
 * estimate_generic_slip takes wheel radii from a small table, a class rule or live wheel speed,
 * then computes slip ratios and a steering-based understeer signal. Two process-wide states,
 * drivetrain learning and the smoothed understeer value, carry across calls until
 * reset_generic_slip clears both.
 */
#include "gamelink/ams2.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include "gamelink/ac_client.hpp"
#include "slip_common.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace gamelink {

namespace {

using namespace std::chrono_literals;
namespace o = ams2_offsets;

constexpr auto kWrongVersionWait = 500ms;
constexpr auto kPausedWait = 16ms;
constexpr auto kMenuRetry = 1s;
// The fixed length of the car name field in the page.
constexpr std::size_t kCarNameBytes = 64;

// The wheel-radius table: car key, front and rear radius in metres, front_eq_rear, screen name. Only
// the rows known for certain are shipped; other cars take their class's radius or the live one.
constexpr std::string_view kWheelRadiusTable =
    "car,front_radius_m,rear_radius_m,front_eq_rear,screen_name\n"
    "acura_nsx_2017,0.3480,0.3610,False,\n"
    "cart_lola_b2k00_ford,0.3420,0.3525,False,\n"
    "cross_kart,0.2330,0.2330,True,\n"
    "ftruck_pacecar,0.5220,0.5220,True,\n"
    "kart_sc,0.1220,0.1280,False,\n"
    "vw_virtus_gts,0.3230,0.3220,False,\n";

struct ClassRule {
  enum class Test : std::uint8_t { Contains, Starts };
  Test test;
  std::array<std::string_view, 3> patterns;  // any of them (empty: unused)
  RadiusClass radius;
};
using T = ClassRule::Test;
// Rules are tried in order and the first match wins. That is why "cross_kart" must come before
// "kart", which it contains.
constexpr std::array<ClassRule, 13> kClassRules = {{
    {T::Contains, {"cross_kart"}, {1, 0.23F, 0.19F, 0.27F}},
    {T::Contains, {"kart"}, {2, 0.13F, 0.10F, 0.16F}},
    {T::Starts, {"ftruck"}, {3, 0.52F, 0.48F, 0.56F}},
    {T::Contains, {"trophy_truck"}, {4, 0.44F, 0.38F, 0.50F}},
    {T::Contains, {"supertruck"}, {5, 0.44F, 0.38F, 0.50F}},
    {T::Contains, {"gt3"}, {6, 0.34F, 0.27F, 0.39F}},
    {T::Contains, {"gt4"}, {7, 0.33F, 0.27F, 0.37F}},
    {T::Contains, {"gte", "gtlm", "_gte"}, {8, 0.33F, 0.24F, 0.37F}},
    {T::Contains, {"lmp", "lmh", "_gtp"}, {9, 0.34F, 0.27F, 0.39F}},
    {T::Starts, {"formula"}, {10, 0.32F, 0.23F, 0.38F}},
    {T::Starts, {"cart"}, {11, 0.35F, 0.31F, 0.37F}},
    {T::Starts, {"stock"}, {12, 0.34F, 0.30F, 0.38F}},
    {T::Contains, {"tcr"}, {13, 0.32F, 0.28F, 0.36F}},
}};

spdlog::logger& slip_log() {
  static const auto logger = support::logger("gamelink::generic_slip");
  return *logger;
}

// Trims spaces, tabs, CR and LF from both ends. Text that is all blanks gives an empty view.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Returns 0.3 for anything that is not entirely a number: " 0.348 " gives 0.348, but "0.3x" and ""
// give 0.3.
float parse_radius(std::string_view text) {
  text = trim(text);
  float value = 0.3F;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return 0.3F;
  }
  return value;
}

// Lower-cases the text and turns spaces into underscores, so "VW Virtus GTS" becomes
// "vw_virtus_gts".
std::string key_form(std::string_view text) {
  std::string key(text);
  for (auto& c : key) {
    c = c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return key;
}

// The table is parsed once, on first use. Each row is split at its first four commas, and rows
// with fewer than three fields are skipped. The car key is assigned, so a later duplicate
// overrides it. A screen-name key is added with emplace, so it never replaces an existing key. The
// front_eq_rear column is ignored.
const std::map<std::string, WheelRadii, std::less<>>& radius_table() {
  static const auto table = [] {
    std::map<std::string, WheelRadii, std::less<>> rows;
    std::string_view rest = kWheelRadiusTable;
    // Without a newline, find returns npos, and npos + 1 wraps to 0, so nothing is removed.
    rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1));  // the header
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      auto line = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      if (line.ends_with('\r')) {
        line.remove_suffix(1);
      }
      std::array<std::string_view, 5> pieces{};
      std::size_t count = 0;
      while (count < 4) {
        const auto comma = line.find(',');
        if (comma == std::string_view::npos) {
          break;
        }
        pieces[count++] = line.substr(0, comma);
        line.remove_prefix(comma + 1);
      }
      pieces[count++] = line;
      if (count < 3) {
        continue;
      }
      const WheelRadii radii{parse_radius(pieces[1]), parse_radius(pieces[2])};
      rows[std::string(trim(pieces[0]))] = radii;
      if (const auto screen = trim(pieces[4]); !screen.empty()) {
        rows.emplace(key_form(screen), radii);
      }
    }
    return rows;
  }();
  return table;
}

// The name ends at 64 bytes or at the first NUL, whichever comes first.
std::span<const std::byte> name_bytes(std::span<const std::byte> car_name) {
  car_name = car_name.first(std::min(car_name.size(), kCarNameBytes));
  const auto nul = std::find(car_name.begin(), car_name.end(), std::byte{0});
  return car_name.first(static_cast<std::size_t>(nul - car_name.begin()));
}

// Shared by every caller in the process. Its own mutex guards `state`.
slip::SharedLearning& learning() {
  static slip::SharedLearning instance;
  return instance;
}
struct Smoothing {
  std::mutex mutex;  // guards value
  float value = 0.0F;
};
Smoothing& smoothing() {
  static Smoothing instance;
  return instance;
}

float clamp01(float value) {
  return std::min(1.0F, std::max(0.0F, value));
}

}  // namespace

// For example, prefix "" gives "$pcars2$".
std::string ams2_mapping_name(std::string_view prefix) {
  return std::string(prefix) + "$pcars2$";
}

// At most kAms2PageSize bytes are copied. make_shared value-initialises the array, so a shorter
// source leaves the tail zero.
Ams2Page::Ams2Page(std::span<const std::byte> page) {
  auto copy = std::make_shared<std::array<std::byte, kAms2PageSize>>();
  std::memcpy(copy->data(), page.data(), std::min(page.size(), kAms2PageSize));
  bytes_ = std::move(copy);
}

// An all-zero page, which paused reads hand out.
Ams2Page Ams2Page::zeros() {
  Ams2Page page;
  page.bytes_ = std::make_shared<const std::array<std::byte, kAms2PageSize>>();
  return page;
}

// A state below 2, or a failed state read, releases the mapping and retries after kMenuRetry, so
// the client only connects once the game state is 2 or more.
support::Result<Ams2Client, WaitEnd> connect_ams2(std::string_view name, const WaitBudget& budget) {
  while (true) {
    auto mapping = open_ac_page(name, kAms2PageSize, budget);
    if (!mapping) {
      return support::fail(mapping.error());
    }
    const auto state = mapping->read_at<std::uint32_t>(o::kGameState);
    if (state && *state >= 2) {
      return Ams2Client(std::move(*mapping));
    }
    mapping->reset();
    if (auto end = budget.sleep(kMenuRetry)) {
      return support::fail(*end);
    }
  }
}

support::Result<Ams2Read, WaitEnd> read_ams2_page(Ams2Client& client, const WaitBudget& budget) {
  const auto& view = client.mapping_;
  // Read through copies, never in place: a page another process shrinks reads as a game that left its
  // session (a failed read), not a fault.
  const auto gone = [] { return Ams2Read{Ams2NotInSession{0}}; };
  while (true) {
    const auto sequence = view.read_at<std::uint32_t>(o::kSequence);
    if (!sequence) {
      return gone();
    }
    // An odd sequence means the game is in the middle of writing the page.
    if (*sequence % 2 == 1) {
      if (auto end = budget.ended()) {
        return support::fail(*end);
      }
      std::this_thread::yield();  // the game is writing: look again at once
      continue;
    }
    const auto state = view.read_at<std::uint32_t>(o::kGameState);
    if (!state) {
      return gone();
    }
    // States 0 and 1 are reported back as not in session, together with the state.
    if (*state < 2) {
      return Ams2Read{Ams2NotInSession{*state}};
    }
    const auto version = view.read_at<std::uint32_t>(o::kVersion);
    if (!version) {
      return gone();
    }
    // A layout version other than kAms2LayoutVersion is never read. The loop waits and rechecks
    // everything.
    if (*version != kAms2LayoutVersion) {
      if (auto end = budget.sleep(kWrongVersionWait)) {
        return support::fail(*end);
      }
      continue;
    }
    // A state of 3 returns a zero page after a short sleep and leaves last_sequence_ unchanged.
    if (*state == 3) {
      if (auto end = budget.sleep(kPausedWait)) {
        return support::fail(*end);
      }
      return Ams2Read{Ams2Paused{Ams2Page::zeros()}};
    }
    // One sample per game frame: the same frame again is not new data, nor is a new client's first.
    if (!client.last_sequence_) {
      client.last_sequence_ = *sequence;
    }
    if (client.last_sequence_ == *sequence) {
      if (auto end = budget.sleep(client.pacer_.on_no_frame(budget.clock().steady_now()))) {
        return support::fail(*end);
      }
      continue;
    }
    auto page = share_page<kAms2PageSize>(view);
    if (!page) {
      return gone();
    }
    // The game adds 2 per page it writes (odd while writing).
    const std::uint32_t frames = (*sequence - *client.last_sequence_) / 2;
    client.last_sequence_ = *sequence;
    client.pacer_.on_frame(budget.clock().steady_now(), frames);
    return Ams2Read{Ams2Sample{Ams2Page(std::move(page))}};
  }
}

// ---- Generic slip estimator

std::optional<WheelRadii> wheel_radius_row(std::string_view key) {
  // An exact lookup. Keys include both car keys and key_form'd screen names.
  const auto& table = radius_table();
  const auto found = table.find(key);
  if (found == table.end()) {
    return std::nullopt;
  }
  return found->second;
}

// Invalid UTF-8 gives an empty key, which matches no table row and no class rule.
std::string car_key(std::span<const std::byte> car_name) {
  const auto bytes = name_bytes(car_name);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!support::is_valid_utf8(text)) {
    return {};
  }
  return key_form(text);
}

// A multiply-by-31 hash over the name bytes, seeded with 5381. Values whose abs or abs + 1 would
// overflow are refused, so results lie in 1..2147483647. An empty name gives 5382.
std::optional<std::int32_t> vehicle_id(std::span<const std::byte> car_name) {
  std::uint32_t h = 5381;
  for (auto byte : name_bytes(car_name)) {
    h = h * 31U + static_cast<std::uint32_t>(byte);
  }
  const auto signed_h = static_cast<std::int32_t>(h);
  if (signed_h == std::numeric_limits<std::int32_t>::min() || signed_h == 0x7FFFFFFF ||
      signed_h == -0x7FFFFFFF) {
    return std::nullopt;
  }
  return std::abs(signed_h) + 1;
}

// Starts rules test a prefix and Contains rules a substring. "formula_gt3" is caught by the gt3
// rule before the formula rule is reached.
RadiusClass radius_class(std::string_view key) {
  for (const auto& rule : kClassRules) {
    for (auto pattern : rule.patterns) {
      if (pattern.empty()) {
        continue;
      }
      const bool match =
          rule.test == T::Starts ? key.starts_with(pattern) : key.find(pattern) != std::string_view::npos;
      if (match) {
        return rule.radius;
      }
    }
  }
  return RadiusClass{};
}

GenericSlip estimate_generic_slip(const Ams2Page& page) {
  const auto name = page.bytes().subspan(o::kCarName, kCarNameBytes);
  const auto key = car_key(name);
  const auto id = vehicle_id(name);
  const float speed = page.at<float>(o::kSpeed);
  const float steer = page.at<float>(o::kSteering);
  const float yaw_rate = page.at<float>(o::kYawRate);
  // The third float of the velocity vector is taken as forward velocity, and the first as lateral.
  const float v = page.at<float>(o::kVelocity + 8);  // forward velocity
  const float lateral = page.at<float>(o::kVelocity);
  const float throttle = page.at<float>(o::kThrottle);
  const float brake = page.at<float>(o::kBrake);
  // A car counts as known only when these five values are finite. That gates the smoothing, the
  // slip and the learning below.
  const bool car_known = slip::all_finite({speed, steer, yaw_rate, v, lateral});
  std::array<float, 4> rotation{};
  for (std::size_t i = 0; i < 4; ++i) {
    rotation[i] = page.at<float>(o::kWheelRotation + 4 * i);
  }

  GenericSlip out;
  // A table row sets both front wheels to the front radius and both rear wheels to the rear
  // radius.
  if (const auto row = wheel_radius_row(key)) {
    out.radii = {row->front, row->front, row->rear, row->rear};
  } else {
    const auto cls = radius_class(key);
    float radius = cls.default_radius;
    // The live radius is speed over the mean absolute rotation of the slower axle. It is used only
    // above speed 3 with rotation above 1, and only inside the class bounds: speed 30 over
    // rotation 100 gives 0.30, which a gt3 key accepts.
    const float front = (std::fabs(rotation[0]) + std::fabs(rotation[1])) * 0.5F;
    const float rear = (std::fabs(rotation[2]) + std::fabs(rotation[3])) * 0.5F;
    const float slower = std::isnan(front) ? rear : std::min(front, rear);
    if (speed > 3.0F && slower > 1.0F) {
      const float live = speed / slower;
      if (live >= cls.lowest && live <= cls.highest) {
        radius = live;
      }
    }
    out.radii = {radius, radius, radius, radius};
  }

  float alpha = 0.0F;
  // alpha is |lateral| / speed, capped at 2, and stays 0 at speeds of 15 or less.
  if (speed > 15.0F) {
    alpha = std::min(2.0F, std::fabs(lateral) / speed);
  }
  const auto learnt = learning().learnt();

  float input = 0.0F;
  // The weight rises from 0 at |steer| 0.05 to 1 at 0.20; steer 0.125 gives 0.5.
  const float steer_weight = clamp01((std::fabs(steer) - 0.05F) / 0.15F);
  if (speed > 20.0F && steer_weight > 0.0F) {
    const float ratio = speed / 40.0F;
    // At speed 40 and steer 0.2, expected = 40 * 0.2 * 0.13 / 2 = 0.52.
    const float expected = speed * std::fabs(steer) * 0.13F / (ratio * ratio + 1.0F);
    const float direction = std::isnan(steer) ? std::nanf("") : (std::signbit(steer) ? -1.0F : 1.0F);
    // actual is the yaw rate negated and signed by the steer direction. cs_sup grows from 0 to 1
    // as actual goes from 0 to 0.15, so there is no signal while the car barely turns.
    const float actual = direction * -yaw_rate;
    const float deficit = expected - actual;
    const float raw = clamp01(deficit / expected);
    const float cs_sup = clamp01(actual / 0.15F);
    const float signal = steer_weight * raw * cs_sup;
    slip_log().debug(
        "understeer | speed={:.1f} steer={:.3f} yaw_rate={:.4f} | expected_yaw={:.4f} actual_yaw_dir={:.4f} "
        "deficit={:.4f} | raw={:.3f} cs_sup={:.3f} steer_weight={:.3f} signal={:.3f}",
        speed, steer, yaw_rate, expected, actual, deficit, raw, cs_sup, steer_weight, signal);
    // The signal fades in linearly between speed 20 and 30.
    input = clamp01((speed - 20.0F) / 10.0F) * signal;
  }
  float understeer = input;
  {
    std::lock_guard lock(smoothing().mutex);
    if (car_known) {
      // An exponential average with weight 0.2 on the new input. When the car is not known, the
      // previous value is held.
      smoothing().value = 0.8F * smoothing().value + 0.2F * input;
    }
    understeer = smoothing().value;
  }
  // The front wheels take the larger of 0.4 * alpha and the smoothed understeer.
  const float front_lateral = std::isnan(understeer) ? 0.4F * alpha : std::max(0.4F * alpha, understeer);

  std::array<float, 4> raw{};
  for (std::size_t i = 0; i < 4; ++i) {
    const float ground = -rotation[i] * out.radii[i];
    float lambda = 0.0F;
    if (std::fabs(v) > 2.0F) {
      // For v = 30, rotation 100 and radius 0.31: ground = -31, so lambda = (-31 + 30) / 31, about
      // -0.032. The denominator never goes below 5.
      lambda = std::clamp((ground + v) / std::max({std::fabs(ground), std::fabs(v), 5.0F}), -2.0F, 2.0F);
    }
    raw[i] = lambda;
    // A wheel gets kMissingSlip when the car is not known or that wheel's rotation is not finite.
    out.slip[i] = car_known && std::isfinite(rotation[i])
                      ? slip::clamped_wheel_slip(i < 2, lambda, i < 2 ? front_lateral : alpha, learnt)
                      : slip::kMissingSlip;
  }

  // The learning mutex stays held through the vehicle tracking and the drivetrain decision below.
  std::lock_guard lock(learning().mutex);
  auto& state = learning().state;
  if (id) {
    // follow_vehicle returns the previous id when the vehicle has changed, and that change is
    // logged.
    if (const auto previous = slip::follow_vehicle(state, *id)) {
      slip_log().debug("vehicle changed (id {} \u2192 {}): resetting drivetrain", *previous, *id);
    }
  }
  // Only cruising samples where every input is finite feed the learning.
  if (car_known && slip::all_finite({raw[0], raw[1], raw[2], raw[3], throttle, brake}) &&
      slip::cruising(speed, throttle, brake, steer)) {
    slip::add_cruising_sample(state, raw);
    // A decision is made at sample 50 and at every hundredth sample.
    if (state.count == 50 || state.count % 100 == 0) {
      const auto [f, g] = slip::axle_averages(state);
      std::optional<Drivetrain> decided;
      // With f = 0.03 and g = 0.01, f is above 0.015 and above 2.5 * g, and exceeds g by 0.02, so
      // the result is Fwd. Both above 0.015 without either dominating gives Awd. Otherwise no
      // decision is made and the drivetrain stays as it is.
      if (f > 0.015 && f > 2.5 * g && f - g > 0.01) {
        decided = Drivetrain::Fwd;
      } else if (g > 0.015 && g > 2.5 * f && g - f > 0.01) {
        decided = Drivetrain::Rwd;
      } else if (f > 0.015 && g > 0.015) {
        decided = Drivetrain::Awd;
      }
      // Only a changed decision is logged and stored.
      if (decided && *decided != state.drivetrain) {
        slip_log().debug("drivetrain {}: {}  (front_avg={:.4f}  rear_avg={:.4f}  n={})",
                         state.drivetrain == Drivetrain::Unknown ? "detected" : "corrected",
                         to_string(*decided), f, g, state.count);
        state.drivetrain = *decided;
      }
    }
  }
  return out;
}

DrivetrainLearning generic_learning() {
  return learning().copy();
}

// Returns the same smoothed value the estimator last stored.
float generic_understeer() {
  std::lock_guard lock(smoothing().mutex);
  return smoothing().value;
}

// Both states are cleared, each under its own mutex.
void reset_generic_slip() {
  learning().reset();
  std::lock_guard lock(smoothing().mutex);
  smoothing().value = 0.0F;
}

}  // namespace gamelink
