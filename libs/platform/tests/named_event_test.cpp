#include "platform/named_event.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "test_names.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::unique_name;

// Long enough never to expire on a loaded machine when a signal is expected.
constexpr auto kGenerous = 20s;

struct EventPair {
  NamedEvent writer;
  NamedEvent reader;
};

EventPair make_pair() {
  const auto name = unique_name("event");
  auto writer = NamedEvent::create(name);
  EXPECT_TRUE(writer) << writer.error().display();
  auto reader = NamedEvent::open(name);
  EXPECT_TRUE(reader) << reader.error().display();
  return {std::move(*writer), std::move(*reader)};
}

TEST(NamedEvent, SignalReleasesAWaitOnAnotherHandle) {
  auto [writer, reader] = make_pair();
  ASSERT_TRUE(writer.signal());
  EXPECT_EQ(reader.wait(kGenerous).value(), WaitOutcome::Signalled);
}

TEST(NamedEvent, SignalsDoNotAccumulateAndEachReleasesOneWait) {
  auto [writer, reader] = make_pair();
  ASSERT_TRUE(writer.signal());
  ASSERT_TRUE(writer.signal());
  EXPECT_EQ(reader.wait(kGenerous).value(), WaitOutcome::Signalled);
  EXPECT_EQ(reader.wait(0ms).value(), WaitOutcome::TimedOut);
}

TEST(NamedEvent, UnsignalledWaitTimesOut) {
  auto [writer, reader] = make_pair();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(reader.wait(50ms).value(), WaitOutcome::TimedOut);
  // Only the lower bound: a loaded machine may return late, never early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
}

TEST(NamedEvent, OpeningAMissingEventIsNotFound) {
  auto event = NamedEvent::open(unique_name("no_event"));
  ASSERT_FALSE(event);
  EXPECT_EQ(event.error().kind, ErrorKind::NotFound);
}

TEST(NamedEvent, EmptyHandleReportsAnError) {
  NamedEvent event;
  EXPECT_FALSE(event.valid());
  EXPECT_FALSE(event.wait(0ms));
  EXPECT_FALSE(event.signal());
}

// The waiting thread holds its own copy: the owner dropping its handle must not close the event
// under the pending wait.
TEST(NamedEvent, WaitOnAnotherThreadSurvivesTheOwnerDroppingItsHandle) {
  auto [writer, owner] = make_pair();
  std::promise<void> waiting;
  auto outcome = std::async(std::launch::async, [event = owner, &waiting] {
    waiting.set_value();
    return event.wait(kGenerous);
  });
  waiting.get_future().wait();
  owner.reset();
  EXPECT_FALSE(owner.valid());
  std::this_thread::sleep_for(20ms);  // let the wait begin (not needed for correctness)
  ASSERT_TRUE(writer.signal());
  ASSERT_EQ(outcome.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(outcome.get().value(), WaitOutcome::Signalled);
}

}  // namespace
}  // namespace platform
