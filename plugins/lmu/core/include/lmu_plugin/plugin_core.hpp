#pragma once
// The platform-neutral core of the Le Mans Ultimate plug-in: everything the plug-in does inside the
// game's calls, over buffer memory that its host (the Windows DLL shell, or tests and the fake game on
// Linux) maps. It creates no threads and takes no locks: each output buffer is written by the call
// that owns it, guarded only by the version protocol of gamelink/lmu_contract.hpp.
//
// Telemetry arrives once per vehicle per physics step; the vehicles of one step form a chain, published
// as one update of the Telemetry buffer: opened by the step's first vehicle, closed when the chain holds
// as many vehicles as the last scoring update reported, when a vehicle repeats (its id modulo 512 was
// seen), when the next step's first vehicle arrives (elapsed time 0.0199 s or more later), or by a
// session end, realtime exit, reset or shut-down.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "gamelink/lmu_contract.hpp"

namespace lmu_plugin {

namespace lmu = gamelink::lmu;

// The plug-in's settings (the game's custom variables).
struct Settings {
  std::int32_t unsubscribed_mask = 0;  // bits of the buffer table: buffers not updated
  bool enable_hw_control_input = false;
  bool enable_weather_control_input = false;
  bool enable_rules_control_input = false;
};

// Maps one buffer of the contract: zero-filled memory of exactly the buffer's size, alive until
// release(). An empty span means the mapping failed.
class BufferHost {
 public:
  virtual ~BufferHost() = default;
  virtual std::span<std::byte> map(lmu::Buffer buffer) = 0;
  virtual void release(lmu::Buffer buffer) = 0;
};

class PluginCore {
 public:
  PluginCore(BufferHost& host, Settings settings) : host_(host), settings_(settings) {}
  PluginCore(const PluginCore&) = delete;
  PluginCore& operator=(const PluginCore&) = delete;
  ~PluginCore();

  // Maps the thirteen buffers in contract order; on the first failure maps no more and stays
  // uninitialized (every later call then does nothing). Ends with the reset.
  bool startup();
  // Closes a pending chain, clears Extended, Telemetry, Scoring, Rules and MultiRules under the
  // protocol and releases every buffer.
  void shutdown();
  [[nodiscard]] bool initialized() const { return initialized_; }

  void start_session();
  void end_session();
  void enter_realtime();
  void exit_realtime();

  // One vehicle's record of the current physics step.
  void update_telemetry(const lmu::VehicleTelemetry& vehicle);
  // The session record and the vehicles the game reports (more than 128 are cut).
  void update_scoring(const lmu::ScoringInfo& info, std::span<const lmu::VehicleScoring> vehicles);
  // The force value, written in place without the counters (while ForceFeedback is subscribed).
  void force_feedback(double force);

  // Update queries of the game interface.
  [[nodiscard]] bool wants_scoring() const { return subscribed(2); }
  [[nodiscard]] std::int32_t wants_telemetry() const { return subscribed(1) ? 2 : 0; }

  // The reset of start-up and session start: closes the pending chain first, then clears the
  // Telemetry, Scoring, Rules, ForceFeedback, Graphics, PitInfo and Weather data under the protocol,
  // clears the impact tables and publishes Extended.
  void reset();

  // Chains closed so far (tests).
  [[nodiscard]] std::int64_t chains_closed() const { return chains_closed_; }

 private:
  [[nodiscard]] bool subscribed(std::int32_t bit) const { return (settings_.unsubscribed_mask & bit) == 0; }
  std::span<std::byte> buffer(lmu::Buffer b) { return buffers_[static_cast<std::size_t>(b)]; }
  template <class T>
  T& as(lmu::Buffer b) {
    return *reinterpret_cast<T*>(buffer(b).data());
  }
  void begin_chain(double elapsed);
  void close_chain();
  void clear_data(lmu::Buffer b);
  void publish_extended();
  void capture_session();

  BufferHost& host_;
  Settings settings_;
  bool initialized_ = false;
  std::array<std::span<std::byte>, lmu::kBufferCount> buffers_{};
  lmu::ExtendedBuffer extended_{};  // the private copy, published whole

  // The telemetry chain.
  double chain_elapsed_ = -1.0;
  bool chain_open_ = false;
  std::int32_t chain_count_ = 0;
  std::array<bool, 512> seen_{};
  std::int64_t chains_closed_ = 0;

  // Impact tracking per id slot: time of the last counted impact, time of the last reset.
  struct ImpactTrack {
    double counted = 0;
    double reset = 0;
  };
  std::array<ImpactTrack, 512> impacts_{};
  double scoring_elapsed_ = -1.0;
};

}  // namespace lmu_plugin
