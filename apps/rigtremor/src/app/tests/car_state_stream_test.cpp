#include "app/car_state_stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app_fixture.hpp"
#include "support/broadcast.hpp"
#include "telemetry/car_state.hpp"
#include "telemetry/provider.hpp"

namespace app {
namespace {

using namespace std::chrono_literals;
using telemetry::CarState;
using telemetry::TelemetryMessage;

// A virtual clock that counts the sleeps begun, so a test knows when the stream has worked through
// everything up to the current virtual time and parked again.
class SteppingClock final : public support::Clock {
 public:
  SteadyTime steady_now() const override { return clock_.steady_now(); }
  SystemTime system_now() const override { return clock_.system_now(); }
  bool sleep_for(Duration duration, std::stop_token stop) override {
    {
      std::lock_guard lock(mutex_);
      ++sleeps_;
    }
    changed_.notify_all();
    return clock_.sleep_for(duration, stop);
  }

  // Waits until the stream sleeps (again) after everything so far.
  void settle(std::uint64_t previous_sleeps) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 30s, [&] { return sleeps_ > previous_sleeps; }));
    lock.unlock();
    ASSERT_TRUE(clock_.wait_for_sleepers(1, 30s));
  }
  std::uint64_t sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  // Advances without waiting for the stream to park again.
  void advance(Duration duration) { clock_.advance(duration); }
  // Advances and waits until the stream has parked again.
  void step(Duration duration) {
    const auto before = sleeps();
    clock_.advance(duration);
    settle(before);
  }
  Duration elapsed() const { return steady_now() - start_; }

 private:
  support::VirtualClock clock_;
  SteadyTime start_ = clock_.steady_now();
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t sleeps_ = 0;
};

CarState car_state(float speed) {
  CarState state;
  state.speed_kph = speed;
  return state;
}

class CarStateStreamTest : public ::testing::Test {
 protected:
  struct Sent {
    std::chrono::nanoseconds at;
    float speed;
  };

  void start(bool provider_present = true) {
    provider_ = provider_present;
    stream_ = std::make_unique<CarStateStream>(
        clock_,
        [this]() -> std::optional<CarStateStream::Receiver> {
          ++subscribe_calls_;
          if (!provider_) {
            return std::nullopt;
          }
          return broadcast_.subscribe();
        },
        [this](const CarState& state) -> support::Result<void, std::string> {
          std::lock_guard lock(mutex_);
          sent_.push_back({clock_.elapsed(), state.speed_kph});
          if (fail_sends_) {
            return support::fail(std::string("window gone"));
          }
          return {};
        });
    clock_.settle(0);
  }

  std::vector<Sent> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<float> speeds() {
    std::vector<float> out;
    for (const auto& s : sent())
      out.push_back(s.speed);
    return out;
  }

  SteppingClock clock_;
  support::Broadcast<TelemetryMessage> broadcast_{1024};
  std::atomic<bool> provider_{true};
  std::atomic<int> subscribe_calls_{0};
  std::mutex mutex_;
  std::vector<Sent> sent_;
  bool fail_sends_ = false;
  std::unique_ptr<CarStateStream> stream_;
};

// Every step below advances the virtual clock exactly to the stream's next wake-up or beyond it. The
// first tick comes at once; a car state that arrives while the stream waits is taken by the next
// drain and sent at the tick after it.
TEST_F(CarStateStreamTest, WaitsForTheProviderLookingOnceASecond) {
  start(false);
  EXPECT_EQ(subscribe_calls_, 1);
  clock_.step(1s);
  EXPECT_EQ(subscribe_calls_, 2);
  provider_ = true;
  clock_.step(1s);
  EXPECT_EQ(subscribe_calls_, 3);
  broadcast_.send(car_state(10));
  clock_.step(8ms);
  clock_.step(8ms);
  EXPECT_EQ(speeds(), std::vector<float>{10});
  EXPECT_EQ(subscribe_calls_, 3);  // subscribed once
}

TEST_F(CarStateStreamTest, NothingIsSentBeforeTheFirstCarState) {
  start();
  broadcast_.send(telemetry::StartSession{});
  for (int i = 0; i < 10; ++i) {
    clock_.step(8ms);
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(CarStateStreamTest, TheLatestCarStateIsRepeatedEveryEightMilliseconds) {
  start();
  broadcast_.send(car_state(1));
  broadcast_.send(car_state(2));  // only the newest of a drain counts
  clock_.step(8ms);               // the drain after this tick takes both
  for (int i = 0; i < 4; ++i) {
    clock_.step(8ms);
  }
  broadcast_.send(telemetry::StopSession{});  // a stop does not clear it
  clock_.step(8ms);
  const auto all = sent();
  ASSERT_EQ(all.size(), 5u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].speed, 2.0f);
    EXPECT_EQ(all[i].at, std::chrono::milliseconds(8 * (i + 2)));
  }
}

TEST_F(CarStateStreamTest, AClosedBroadcastStopsTheSends) {
  start();
  broadcast_.send(car_state(3));
  clock_.step(8ms);
  clock_.step(8ms);
  broadcast_.close();
  clock_.advance(8ms);  // the tick's send, then the drain sees the close
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (stream_->running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(stream_->running());
  EXPECT_EQ(speeds(), (std::vector<float>{3, 3}));
}

TEST_F(CarStateStreamTest, ASessionMessageEndsTheDrain) {
  start();
  broadcast_.send(car_state(1));
  broadcast_.send(telemetry::StopSession{});
  broadcast_.send(car_state(2));
  clock_.step(8ms);  // the drain takes A and stops at the session stop
  clock_.step(8ms);  // A is sent; the next drain takes B
  clock_.step(8ms);  // B is sent
  EXPECT_EQ(speeds(), (std::vector<float>{1, 2}));
}

TEST_F(CarStateStreamTest, LateTicksReAlignToTheGridAndSendsKeepTheirGap) {
  start();
  broadcast_.send(car_state(1));
  clock_.step(8ms);   // 8: nothing yet
  clock_.step(8ms);   // 16: sent
  clock_.step(14ms);  // 30: the tick of 24 is 6 ms late: sent, the next deadline is on the grid (32)
  clock_.step(10ms);  // 40: sent (the tick of 32, only 2 ms after the send, is not woken for)
  clock_.step(11ms);  // 51: the tick of 48 is 3 ms late (tolerated): sent, next deadline 56
  clock_.step(13ms);  // 64: sent (56, 5 ms after the send, is passed over)
  std::vector<std::chrono::nanoseconds> times;
  for (const auto& s : sent())
    times.push_back(s.at);
  EXPECT_EQ(times, (std::vector<std::chrono::nanoseconds>{16ms, 30ms, 40ms, 51ms, 64ms}));
}

TEST_F(CarStateStreamTest, AFailedSendIsLoggedAndTheNextTickTriesAgain) {
  fail_sends_ = true;
  start();
  broadcast_.send(car_state(3));
  clock_.step(8ms);
  clock_.step(8ms);
  clock_.step(8ms);
  EXPECT_EQ(speeds(), (std::vector<float>{3, 3}));
}

TEST_F(CarStateStreamTest, AReceiverThatLaggedContinuesWithTheOldestKeptMessage) {
  support::Broadcast<TelemetryMessage> small(4);
  stream_ = std::make_unique<CarStateStream>(
      clock_, [&]() -> std::optional<CarStateStream::Receiver> { return small.subscribe(); },
      [this](const CarState& state) -> support::Result<void, std::string> {
        std::lock_guard lock(mutex_);
        sent_.push_back({clock_.elapsed(), state.speed_kph});
        return {};
      });
  clock_.settle(0);
  for (int i = 1; i <= 6; ++i) {
    small.send(car_state(static_cast<float>(i)));  // 1 and 2 are lost
  }
  clock_.step(8ms);  // the lag ends this drain without a car state
  clock_.step(8ms);  // the next drain takes 3 to 6
  clock_.step(8ms);
  EXPECT_EQ(speeds(), std::vector<float>{6});
  stream_.reset();  // before `small` goes
}

TEST_F(CarStateStreamTest, WithNobodyListeningItParksAndResumesWithTheNewestCarStateOnItsGrid) {
  std::mutex audience_mutex;
  std::condition_variable_any audience_changed;
  bool listening = false;
  bool parked = false;
  CarStateStream::Audience audience;
  audience.present = [&] {
    std::lock_guard lock(audience_mutex);
    return listening;
  };
  audience.wait = [&](std::stop_token stop) {
    std::unique_lock lock(audience_mutex);
    parked = true;
    audience_changed.notify_all();
    const bool woken = audience_changed.wait(lock, stop, [&] { return listening; });
    parked = false;
    return woken;
  };
  const auto wait_parked = [&] {
    std::unique_lock lock(audience_mutex);
    ASSERT_TRUE(audience_changed.wait_for(lock, 30s, [&] { return parked; }));
  };
  support::Broadcast<TelemetryMessage> broadcast(16);
  stream_ = std::make_unique<CarStateStream>(
      clock_, [&]() -> std::optional<CarStateStream::Receiver> { return broadcast.subscribe(); },
      [this](const CarState& state) -> support::Result<void, std::string> {
        std::lock_guard lock(mutex_);
        sent_.push_back({clock_.elapsed(), state.speed_kph});
        return {};
      },
      CarStateStream::Timings{}, audience);
  wait_parked();
  const auto sleeps = clock_.sleeps();
  for (int i = 1; i <= 40; ++i) {
    broadcast.send(car_state(static_cast<float>(i)));  // more than the broadcast keeps
  }
  broadcast.send(telemetry::StopSession{});
  clock_.advance(50ms);
  EXPECT_EQ(clock_.sleeps(), sleeps);  // no ticks while parked
  EXPECT_TRUE(sent().empty());
  {
    std::lock_guard lock(audience_mutex);
    listening = true;
  }
  audience_changed.notify_all();
  clock_.settle(sleeps);
  clock_.step(6ms);  // 56: the grid that began at 0
  {
    std::lock_guard lock(audience_mutex);
    listening = false;
  }
  clock_.advance(8ms);  // 64: sent, then parked again
  wait_parked();
  clock_.advance(80ms);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[0].at, 56ms);
  EXPECT_EQ(sent()[0].speed, 40.0f);
  EXPECT_EQ(sent()[1].at, 64ms);
  stream_.reset();  // before `broadcast` goes
}

using testing::AppFixture;

TEST_F(AppFixture, CarStatePayloadsAreTheTelemetryWritersJsonWithTheGameOrNull) {
  backend_.listen_events(app_->events());
  support::Broadcast<TelemetryMessage> broadcast(16);
  auto receiver = std::make_shared<std::optional<CarStateStream::Receiver>>(broadcast.subscribe());
  // The stream's own timing is tested above; here the payload: the telemetry writer's compact JSON.
  auto stream = std::make_unique<CarStateStream>(
      support::system_clock(), [receiver]() { return std::move(*receiver); },
      [this](const CarState& state) -> support::Result<void, std::string> {
        auto emitted = app_->events().emit_json("car_state", telemetry::to_json(state));
        if (!emitted)
          return support::fail(emitted.error().message);
        return {};
      });
  broadcast.send(car_state(50));
  ASSERT_TRUE(backend_.wait_for_events("car_state", 2));
  stream.reset();
  const auto payload = nlohmann::json::parse(backend_.events_named("car_state").front().payload);
  EXPECT_TRUE(payload.at("game").is_null());
  EXPECT_EQ(payload.at("speed_kph"), 50);
  EXPECT_TRUE(backend_.events_named("car_state").front().payload.starts_with("{\"game\":null,\"lap\":"));
}

TEST_F(AppFixture, TheApplicationsStreamWaitsForTheProviderSlotAndSendsNothingWithoutAGame) {
  backend_.listen_events(app_->events());
  auto stream = start_car_state_stream(*app_);
  ASSERT_TRUE(clock_.wait_for_sleepers(1));  // the slot is empty: it sleeps a second
  app_->state().get<TelemetryProviderSlot>()->lock().store(
      std::make_shared<telemetry::TelemetryProvider>(std::vector<telemetry::TelemetrySource>{}, clock_));
  for (int i = 0; i < 20; ++i) {
    clock_.advance(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stream.reset();
  EXPECT_TRUE(backend_.events_named("car_state").empty());
  app_->state().get<TelemetryProviderSlot>()->lock().reset();
}

}  // namespace
}  // namespace app
