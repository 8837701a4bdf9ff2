/*
 * Holds the fixed log texts and settings for each telemetry source kind, and the helpers the
 * polling sources share. These helpers log the loop stages, map wait outcomes to poll errors,
 * measure time between car states, and own a poller thread. kTraits is indexed by the integer
 * value of SourceKind, so its entries must follow the enum's order. PollerThreads stops and joins
 * any earlier thread before spawning a new one. It tracks through a shared flag whether the
 * current thread's body has returned.
 */
#include "telemetry/source.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <system_error>

#include "support/log.hpp"
#include "support/thread_name.hpp"
#include "telemetry/polling_source.hpp"

namespace telemetry {

namespace {

using namespace std::chrono_literals;

// One entry per SourceKind, in the enum's order. The Replay entry gives only display text, log
// target and no game, so its remaining fields keep their default values.
constexpr std::array<SourceTraits, kSourceKindCount> kTraits = {{
    {"Telemetry Source: ACC", "telemetry::source::acc", Game::AssettoCorsaCompetizione,
     "starting ACC polling loop", "attempting to connect to ACC", "connected to ACC", "got data",
     "ACC: no data being sent within 1s", "stopping ACC polling loop", 1s},
    {"Telemetry Source: AC", "telemetry::source::ac", Game::AssettoCorsa, "starting AC polling loop",
     "attempting to connect to AC", "connected to AC", "got data", "AC: no data being sent within 30 seconds",
     "stopping AC polling loop", 30s},
    {"Telemetry Source: ACEVO", "telemetry::source::ac_evo", Game::AssettoCorsaEvo,
     "starting ACEvo polling loop", "attempting to connect to ACEVO", "connected to ACEVO", "got data",
     "AC_EVO: no data being sent within 1s", "stopping ACEVO polling loop", 1s},
    {"Telemetry Source: ACRally", "telemetry::source::ac_rally", Game::AssettoCorsaRally,
     "starting ACRally polling loop", "attempting to connect to ACRally", "connected to ACRally", "got data",
     "AC_Rally: no data being sent within 1s", "stopping ACRally polling loop", 1s},
    {"Telemetry Source: AMS2", "telemetry::source::ams2", Game::Automobilista2, "starting AMS2 polling loop",
     "attempting to connect to AMS2", "connected to AMS2", "AMS2: got data",
     "AMS2: no data being sent within 1s", "stopping AMS2 polling loop", 1s},
    {"Telemetry Source: iRacing", "telemetry::source::iracing", Game::IRacing,
     "starting iRacing polling loop", "attempting to connect to iRacing", "connected to iRacing", "got data",
     "iracing: no data being sent within 1s", "stopping iRacing polling loop", 1s},
    {"Telemetry Source: F1", "telemetry::source::f1", Game::F1_24, "starting F1 24 polling loop",
     "attempting to connect to F1 24", "connected to F1 24", "got data", "F1: no data being sent within 1s",
     "stopping F1 24 polling loop", 5s},
    {"Telemetry Source: LMU", "telemetry::source::lmu", Game::LMU, "starting LMU polling loop",
     "attempting to connect to LMU", "connected to LMU", "got data", "LMU: no data being sent within 1s",
     "stopping LMU polling loop", 1s},
    {"Telemetry Source: PMR", "telemetry::source::pmr", Game::PMR, "starting PMR polling loop",
     "attempting to connect to PMR", "connected to PMR", "got data", "PMR: no data being sent within 1s",
     "stopping PMR polling loop", 10s, true},
    {"Telemetry Source: R3E", "telemetry::source::r3e", Game::R3E, "starting r3e polling loop",
     "attempting to connect to r3e", "connected to r3e", "got data", "r3r: no data being sent within 1s",
     "stopping r3e polling loop", 1s},
    {"Telemetry Source: Replay", "telemetry::source::replay", std::nullopt},
}};

}  // namespace

const SourceTraits& source_traits(SourceKind kind) {
  // No bounds check: kind must convert to an index below kSourceKindCount.
  return kTraits[static_cast<std::size_t>(kind)];
}

std::string_view to_string(SourceKind kind) {
  return source_traits(kind).display;
}

PollAbort to_poll_abort(gamelink::WaitEnd end) {
  // Every WaitEnd other than Stopped becomes TimedOut.
  return end == gamelink::WaitEnd::Stopped ? PollAbort::Stopped : PollAbort::TimedOut;
}

double ms_since_last_update(const SourceCursor& cursor, support::Clock::SteadyTime created,
                            support::Clock::SteadyTime now) {
  // Measures from the cursor's last update, or from created before any update exists, and keeps
  // fractions. For example, a last update 20.5 ms before now gives 20.5.
  return std::chrono::duration<double, std::milli>(now - cursor.last_update.value_or(created)).count();
}

namespace {

// "rt-acc", "rt-ac_evo", ...: the last part of the source's log target.
std::string thread_name(SourceKind kind) {
  // The text after the last ':' of the target. For example, "telemetry::source::ac_evo" gives
  // "rt-ac_evo". A target with no ':' gives npos + 1, which is 0, so the whole target is used.
  const std::string_view target = source_traits(kind).log_target;
  return "rt-" + std::string(target.substr(target.rfind(':') + 1));
}

}  // namespace

namespace detail {

// GotData and NoData always log at debug. The other stages log at info only when the kind's
// lifecycle_at_info is set, and otherwise at debug.
void log_loop_text(SourceKind kind, LoopText text) {
  const auto& traits = source_traits(kind);
  std::string_view line;
  bool lifecycle = true;
  switch (text) {
    case LoopText::Start:
      line = traits.start_text;
      break;
    case LoopText::Attempt:
      line = traits.attempt_text;
      break;
    case LoopText::Connected:
      line = traits.connected_text;
      break;
    case LoopText::GotData:
      line = traits.got_data_text;
      lifecycle = false;
      break;
    case LoopText::NoData:
      line = traits.no_data_text;
      lifecycle = false;
      break;
    case LoopText::Stop:
      line = traits.stop_text;
      break;
  }
  const auto level = (lifecycle && traits.lifecycle_at_info) ? spdlog::level::info : spdlog::level::debug;
  support::logger(traits.log_target)->log(level, "{}", line);
}

PollerThreads::~PollerThreads() {
  stop_and_join();
}

void PollerThreads::stop_and_join() {
  // The mutex keeps running() from reading done_ while the thread is being joined and replaced.
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  // Leaves an empty thread and no flag, so running() reports 0 until the next spawn.
  thread_ = std::jthread();
  done_.reset();
}

bool PollerThreads::spawn(SourceKind kind, std::function<void(std::stop_token)> body) {
  // stop_and_join takes the mutex itself, so it must run before this lock. The old thread is
  // joined before the new one exists.
  stop_and_join();
  std::lock_guard lock(mutex_);
  // The thread sets this flag once its body returns, and running() reads it through done_.
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    thread_ = std::jthread([kind, done, body = std::move(body)](std::stop_token stop) {
      support::set_current_thread_name(thread_name(kind));
      body(std::move(stop));
      done->store(true);
    });
    done_ = std::move(done);
    return true;
  } catch (const std::system_error&) {
    support::logger(source_traits(kind).log_target)->error("failed to spawn thread");
    return false;
  }
}

std::size_t PollerThreads::running() const {
  std::lock_guard lock(mutex_);
  // 1 while a spawned thread's body has not yet returned, otherwise 0.
  return done_ && !done_->load() ? 1 : 0;
}

}  // namespace detail

}  // namespace telemetry
