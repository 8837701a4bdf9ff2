// The restartable stream on scripted devices: which failures rebuild it, that the device is found
// anew through the finder, and that stopping ends a rebuild. Time is a VirtualClock.
#include "audio/restartable_stream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/fake_host.hpp"
#include "support/clock.hpp"

namespace audio {
namespace {

using namespace std::chrono_literals;

// Polls every 1 ms of real time, for up to 20 s. The VirtualClock governs only the stream's own
// pauses, so this waits for the rebuild thread to act once the clock has moved.
template <class Predicate>
bool eventually(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class RestartableStreamTest : public ::testing::Test {
 protected:
  // Every search is counted in finds, including the one open makes, so finds is 1 right after
  // open. A search matches only the name "Seat". The config is fixed at 2 channels, 48,000 Hz and
  // 64 frames; every sample written is 0.5, and each error bumps errors.
  std::unique_ptr<RestartableStream> open(RestartPolicy policy) {
    RestartableStreamSetup setup;
    setup.find_device = [this] {
      ++finds;
      return find_output_device(host, "Seat", [](std::string_view name) { return name == "Seat"; });
    };
    setup.choose_config = [](Device&) -> Result<StreamConfig> { return StreamConfig{2, 48'000, 64}; };
    setup.data = [](const OutputBuffer& buffer) {
      for (float& sample : buffer.as<float>()) {
        sample = 0.5f;
      }
    };
    setup.on_error = [this](const Error&) { errors.fetch_add(1); };
    setup.policy = policy;
    setup.clock = &clock;
    auto stream = RestartableStream::open(std::move(setup));
    EXPECT_TRUE(stream.has_value());
    return stream ? std::move(*stream) : nullptr;
  }

  fake::FakeHost host;
  // Speakers are added before the seat: a search that ended on any device but the seat would leave
  // a stream on the speakers, which the tests check stays empty.
  std::shared_ptr<fake::FakeDevice> speakers = host.add_device(fake::simple_device("Speakers", 2));
  std::shared_ptr<fake::FakeDevice> seat = host.add_device(fake::simple_device("Seat", 2));
  support::VirtualClock clock;
  std::atomic<int> finds{0};
  std::atomic<int> errors{0};
};

TEST_F(RestartableStreamTest, ALostDeviceIsSearchedAgainByNameAndPlaysOnlyThereOnceItIsBackIdleAsAsked) {
  auto stream = open(RestartPolicy::OnDeviceLoss);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->device_name(), "Seat");
  EXPECT_FALSE(seat->last_stream()->idle());
  stream->set_idle(true);
  EXPECT_TRUE(seat->last_stream()->idle());
  // The unplug reports its error at once: the count is 1 and the state is Lost right after it.
  seat->unplug();
  EXPECT_EQ(errors.load(), 1);
  EXPECT_EQ(stream->state(), RestartableStream::State::Lost);
  // The pause after the failure, then a search that fails while the seat is away: never the speakers.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(1s);
  ASSERT_TRUE(eventually([&] { return finds.load() == 2 && clock.sleepers() == 1; }));
  EXPECT_TRUE(speakers->streams().empty());
  seat->replug();
  clock.advance(1s);
  ASSERT_TRUE(eventually([&] { return stream->state() == RestartableStream::State::Running; }));
  EXPECT_EQ(stream->restarts(), 1u);
  // The seat holds two streams, the lost one and the rebuilt one. Pulling one frame of two
  // channels gives two samples of 0.5.
  ASSERT_EQ(seat->streams().size(), 2u);
  EXPECT_EQ(seat->last_stream()->pull<float>(1), (std::vector<float>{0.5f, 0.5f}));
  EXPECT_TRUE(speakers->streams().empty());
  EXPECT_TRUE(seat->last_stream()->idle());  // the rebuilt stream idles as the lost one did
  stream->set_idle(false);
  EXPECT_FALSE(seat->last_stream()->idle());
}

TEST_F(RestartableStreamTest, WhichErrorsEndTheStream) {
  struct Case {
    RestartPolicy policy;
    ErrorKind kind;
    bool restarts;
  };
  // OnDeviceLoss rebuilds for neither Backend nor Underrun; OnAnyError rebuilds for Backend but
  // not for Underrun.
  for (const Case& c : {Case{RestartPolicy::OnDeviceLoss, ErrorKind::Backend, false},
                        Case{RestartPolicy::OnDeviceLoss, ErrorKind::Underrun, false},
                        Case{RestartPolicy::OnAnyError, ErrorKind::Underrun, false},
                        Case{RestartPolicy::OnAnyError, ErrorKind::Backend, true}}) {
    SCOPED_TRACE(std::string(error_kind_text(c.kind)));
    auto stream = open(c.policy);
    ASSERT_NE(stream, nullptr);
    seat->last_stream()->fail(make_error(c.kind, "output stream", "Seat", "scripted"));
    EXPECT_EQ(stream->state(),
              c.restarts ? RestartableStream::State::Lost : RestartableStream::State::Running);
    if (!c.restarts) {
      EXPECT_TRUE(seat->last_stream()->playing());  // the stream goes on
    }
    // Each case stops its stream. The seat keeps the old streams, so last_stream() is always the
    // newest one.
    stream->stop();
  }
}

TEST_F(RestartableStreamTest, ErrorsOfAReplacedStreamAreDroppedAndStoppingEndsARebuild) {
  auto stream = open(RestartPolicy::OnAnyError);
  ASSERT_NE(stream, nullptr);
  auto first = seat->last_stream();
  // Under OnAnyError, a Backend failure rebuilds the stream once the pause ends, and closes the
  // first stream.
  first->fail(make_error(ErrorKind::Backend, "output stream", "Seat", "scripted"));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(1s);
  ASSERT_TRUE(eventually([&] { return stream->restarts() == 1; }));
  EXPECT_TRUE(first->closed());
  const int before = errors.load();
  // An error from the closed stream is dropped: the count and the state stay as they were.
  first->fail(make_error(ErrorKind::Backend, "output stream", "Seat", "late"));  // closed: dropped
  EXPECT_EQ(errors.load(), before);
  EXPECT_EQ(stream->state(), RestartableStream::State::Running);

  // Unplugging the seat starts a new pause; stopping during it gives Stopped at once.
  seat->unplug();
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  stream->stop();  // wakes the pause and ends the rebuild
  EXPECT_EQ(stream->state(), RestartableStream::State::Stopped);
}

}  // namespace
}  // namespace audio
