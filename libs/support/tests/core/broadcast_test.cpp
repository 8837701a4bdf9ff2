/*
 * Tests the message types of support. Broadcast gives each subscriber every message sent after it
 * subscribed, reports how many a lagging receiver lost, and drains what is left after close.
 * Channel delivers in order and refuses sends after close. LatestCell keeps only the newest value
 * with a store count.
 */
#include "support/broadcast.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "support/channel.hpp"

namespace support {
namespace {

using namespace std::chrono_literals;

TEST(Broadcast, SendingWithoutReceiversIsNormal) {
  Broadcast<int> bus(4);
  // send returns how many receivers it reached: 0 with none subscribed, 1 after the subscribe.
  EXPECT_EQ(bus.send(1), 0u);
  auto rx = bus.subscribe();
  EXPECT_EQ(bus.send(2), 1u);
  auto got = rx.try_recv();
  ASSERT_TRUE(got.has_message());
  EXPECT_EQ(*got.message, 2);  // messages before subscribing are not seen
}

TEST(Broadcast, EveryReceiverSeesEveryMessageInOrder) {
  Broadcast<int> bus(8);
  auto a = bus.subscribe();
  auto b = bus.subscribe();
  for (int i = 0; i < 5; ++i)
    bus.send(i);
  for (auto* rx : {&a, &b}) {
    for (int i = 0; i < 5; ++i) {
      auto got = rx->recv(1s);
      ASSERT_TRUE(got.has_message());
      EXPECT_EQ(*got.message, i);
    }
    // With all five read, try_recv has nothing, and an empty queue reports Timeout.
    EXPECT_EQ(rx->try_recv().status, RecvStatus::Timeout);
  }
}

TEST(Broadcast, LaggingReceiverIsToldHowManyItLostAndResumesAtOldest) {
  Broadcast<int> bus(4);
  auto rx = bus.subscribe();
  for (int i = 0; i < 10; ++i)
    bus.send(i);
  auto lag = rx.try_recv();
  EXPECT_FALSE(lag.has_message());
  // Capacity 4 and 10 sends: values 0 to 5 were overwritten, so 6 are lost and reading resumes at
  // 6.
  EXPECT_EQ(lag.lagged, 6u);
  for (int expected = 6; expected < 10; ++expected) {
    auto got = rx.try_recv();
    ASSERT_TRUE(got.has_message());
    EXPECT_EQ(*got.message, expected);
  }
}

TEST(Broadcast, CloseDeliversWhatIsLeftThenReportsClosed) {
  Broadcast<int> bus(4);
  auto rx = bus.subscribe();
  bus.send(7);
  bus.close();
  // After close a send reaches no receiver, yet the 7 sent earlier is still delivered.
  EXPECT_EQ(bus.send(8), 0u);
  EXPECT_EQ(*rx.recv(1s).message, 7);
  EXPECT_EQ(rx.recv(1s).status, RecvStatus::Closed);
}

TEST(Broadcast, BlockedReceiverWakesOnSendAndOnStop) {
  Broadcast<int> bus(4);
  auto rx = bus.subscribe();
  std::jthread sender([&] {
    std::this_thread::sleep_for(20ms);
    bus.send(42);
  });
  // The 30-second limit only bounds a hang; the send after 20 ms ends the wait.
  auto got = rx.recv(30s);
  ASSERT_TRUE(got.has_message());
  EXPECT_EQ(*got.message, 42);

  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  // The stop requested mid-wait ends recv with Stopped, not Timeout.
  EXPECT_EQ(rx.recv(30s, stop.get_token()).status, RecvStatus::Stopped);
}

TEST(Channel, DeliversInOrderAndDrainsAfterClose) {
  Channel<int> ch;
  EXPECT_TRUE(ch.send(1));
  EXPECT_TRUE(ch.send(2));
  ch.close();
  EXPECT_FALSE(ch.send(3));
  EXPECT_EQ(ch.recv(1s), 1);
  EXPECT_EQ(ch.recv(1s), 2);
  EXPECT_EQ(ch.recv(1s), std::nullopt);
}

TEST(LatestCell, KeepsOnlyTheNewestValueAndCountsStores) {
  LatestCell<int> cell;
  EXPECT_FALSE(cell.load());
  cell.store(1);
  cell.store(2);
  EXPECT_EQ(cell.load(), 2);
  EXPECT_EQ(cell.version(), 2u);
  // No store follows version 2, so the wait gives up after 10 ms.
  EXPECT_FALSE(cell.wait_newer(2, 10ms));
  std::jthread writer([&] { cell.store(3); });
  // The writer's store makes version 3, newer than 2, and that wakes this wait.
  auto newer = cell.wait_newer(2, 30s);
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->first, 3);
}

}  // namespace
}  // namespace support
