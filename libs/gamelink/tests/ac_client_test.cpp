// The Assetto Corsa family client over real shared memory (names unique per test process), with a
// virtual clock driving its waits.
#include "gamelink/ac_client.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "platform/shared_memory.hpp"

namespace gamelink {
namespace {

using namespace std::chrono_literals;

// The process id and a counter keep the mapping names distinct between test processes running in
// parallel and between the fixtures created within one process.
std::string unique_acc_prefix() {
  static std::atomic<int> counter{0};
  return "rt_gl_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_";
}

// A fake ACC: the three pages with writers for the fields the tests move.
class AccPages {
 public:
  AccPages()
      : names_(acc_mapping_names(unique_acc_prefix())),
        physics_(create(names_.physics, kAcPhysicsPageSize)),
        graphics_(create(names_.graphics, kAccGraphicsPageSize)),
        static_(create(names_.static_page, kAccStaticPageSize)) {
    // Status 2 is one of the values (1, 2, 3) that the poll tests treat as a running game, so a
    // fresh fixture yields samples.
    set_status(2);
  }

  const AcMappingNames& names() const { return names_; }
  void set_status(std::int32_t status) { put(graphics_, kAccStatusOffset, status); }
  // Each bump changes the packet counter, and the client compares that counter to decide whether a
  // page is new and should be copied.
  void bump_physics() { put(physics_, kPacketIdOffset, ++physics_counter_); }
  void bump_graphics() { put(graphics_, kPacketIdOffset, ++graphics_counter_); }
  // The tests read this value back as physics->rpms.
  void set_rpm(std::int32_t rpm) { put(physics_, 20, rpm); }

  AcClient connect(support::Clock& clock) {
    // A zero budget makes opening fail at once instead of waiting, because the constructor has
    // already created the pages.
    const auto budget = WaitBudget::from_now(clock, 0ns);
    auto physics = open_ac_page(names_.physics, kAcPhysicsPageSize, budget);
    auto graphics = open_ac_page(names_.graphics, kAccGraphicsPageSize, budget);
    EXPECT_TRUE(physics && graphics);
    // Only the physics and graphics views go to the client. static_ is kept just so its mapping
    // exists for as long as the fixture lives.
    auto client = AcClient::make(AccStatic{}, std::move(*physics), std::move(*graphics));
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
  }

 private:
  static platform::SharedMemoryWriter create(const std::string& name, std::size_t size) {
    auto writer = platform::SharedMemoryWriter::create(name, size);
    EXPECT_TRUE(writer.has_value()) << name;
    return std::move(*writer);
  }
  static void put(platform::SharedMemoryWriter& page, std::size_t offset, std::int32_t value) {
    EXPECT_TRUE(page.write_at(offset, value).has_value());
  }

  AcMappingNames names_;
  platform::SharedMemoryWriter physics_;
  platform::SharedMemoryWriter graphics_;
  platform::SharedMemoryWriter static_;
  std::int32_t physics_counter_ = 0;
  std::int32_t graphics_counter_ = 0;
};

TEST(AcMappingNames, AreTheGamesNamesUnlessPrefixed) {
  const auto acc = acc_mapping_names();
  EXPECT_EQ(acc.physics, "Local\\acpmf_physics");
  EXPECT_EQ(acc.graphics, "Local\\acpmf_graphics");
  EXPECT_EQ(acc.static_page, "Local\\acpmf_static");
  const auto evo = evo_mapping_names();
  EXPECT_EQ(evo.physics, "Local\\acevo_pmf_physics");
  EXPECT_EQ(evo.graphics, "Local\\acevo_pmf_graphics");
  EXPECT_EQ(evo.static_page, "Local\\acevo_pmf_static");
  EXPECT_EQ(acc_mapping_names("t1_").physics, "Local\\t1_acpmf_physics");
}

TEST(AcClient, AccPollGivesNoSampleAtOnceWhileTheGameIsOff) {
  support::VirtualClock clock;
  AccPages game;
  auto client = game.connect(clock);
  // Each status here yields a successful poll with no sample, and no take happens, so these
  // iterations need no clock advance.
  for (std::int32_t status : {0, 4, -1}) {
    game.set_status(status);
    game.bump_physics();
    // A budget that is already spent: any wait would report DeadlinePassed instead.
    const auto polled = read_ac_pages(client, WaitBudget::from_now(clock, 0ns));
    ASSERT_TRUE(polled.has_value()) << status;
    EXPECT_FALSE(polled->has_value()) << "status " << status;
  }

  for (std::int32_t status : {1, 2, 3}) {
    game.set_status(status);
    game.bump_physics();
    // Moving the clock 10 ms clears the minimum spacing between takes, which would otherwise make
    // each later poll wait.
    clock.advance(10ms);
    const auto polled = read_ac_pages(client, WaitBudget::from_now(clock, 0ns));
    ASSERT_TRUE(polled.has_value()) << status;
    EXPECT_TRUE(polled->has_value()) << "status " << status;
  }
}

TEST(AcClient, CopiesOnlyThePageWhoseCounterChanged) {
  support::VirtualClock clock;
  AccPages game;
  auto client = game.connect(clock);
  // The records are compared by pointer: an unchanged page keeps the same record, and a changed
  // page gets a new one.
  const auto first = client.current();

  game.set_rpm(6000);
  game.bump_physics();
  auto polled = read_rally_pages(client, WaitBudget::from_now(clock, 0ns));
  ASSERT_TRUE(polled.has_value());
  EXPECT_NE(polled->physics, first.physics);
  EXPECT_EQ(polled->physics->rpms, 6000);
  EXPECT_EQ(polled->graphics, first.graphics) << "graphics unchanged: same record";
  EXPECT_EQ(first.physics->rpms, 0) << "an older record stays as it was";

  // The clock is advanced past the take spacing so that the second poll is judged only on which
  // counter changed.
  clock.advance(10ms);
  game.bump_graphics();
  const auto physics_before = polled->physics;
  polled = read_rally_pages(client, WaitBudget::from_now(clock, 0ns));
  ASSERT_TRUE(polled.has_value());
  EXPECT_EQ(polled->physics, physics_before);
  EXPECT_NE(polled->graphics, first.graphics);
}

TEST(AcClient, UnchangedCountersWaitInStepsUntilDataOrDeadline) {
  support::VirtualClock clock;
  AccPages game;
  auto client = game.connect(clock);
  // No counter has changed since connect, so a zero budget ends the poll with DeadlinePassed.
  EXPECT_EQ(read_ac_pages(client, WaitBudget::from_now(clock, 0ns)).error(), WaitEnd::DeadlinePassed);

  auto pending = std::async(std::launch::async,
                            [&] { return read_rally_pages(client, WaitBudget::from_now(clock, 100ms)); });
  // The test waits until the poll thread is asleep on the virtual clock; advancing earlier could
  // pass before the thread sleeps and be lost.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(2ms);  // one empty step
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  game.set_rpm(4200);
  game.bump_physics();
  clock.advance(2ms);
  const auto polled = pending.get();
  ASSERT_TRUE(polled.has_value());
  EXPECT_EQ(polled->physics->rpms, 4200);
}

// The last step before the deadline is shorter than 2 ms and the thread may wake well after it; a
// page written by then is still taken, while no page at all ends the poll at the deadline.
TEST(AcClient, APageWrittenDuringTheLastWaitStepIsTakenNotTimedOut) {
  struct Case {
    const char* what;
    std::chrono::milliseconds last_step;  // how long the clock moves in the step before the deadline
    bool page_written;
  };
  // Each case uses a 3 ms budget: one 2 ms step, then a last step that is either cut to the 1 ms
  // left or overshot to 40 ms.
  for (const Case& c :
       {Case{"the step cut to the deadline", 1ms, true},
        Case{"the thread woke long after the deadline", 40ms, true}, Case{"no page", 1ms, false}}) {
    SCOPED_TRACE(c.what);
    support::VirtualClock clock;
    AccPages game;
    auto client = game.connect(clock);
    auto pending = std::async(std::launch::async,
                              [&] { return read_rally_pages(client, WaitBudget::from_now(clock, 3ms)); });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(2ms);  // one empty step; 1 ms of the budget is left
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    if (c.page_written) {
      game.set_rpm(5100);
      game.bump_physics();
    }
    clock.advance(c.last_step);
    const auto polled = pending.get();
    if (c.page_written) {
      ASSERT_TRUE(polled.has_value());
      EXPECT_EQ(polled->physics->rpms, 5100);
    } else {
      EXPECT_EQ(polled.error(), WaitEnd::DeadlinePassed);
    }
  }
}

// The first take after connect is immediate; every take after that is held back until
// kAcMinTakeSpacing has passed since the previous take.
TEST(AcClient, TakesAreAtLeastEightPointThreeMillisecondsApart) {
  support::VirtualClock clock;
  AccPages game;
  auto client = game.connect(clock);
  game.bump_physics();
  ASSERT_TRUE(read_rally_pages(client, WaitBudget::from_now(clock, 0ns)).has_value()) << "first take at once";

  game.bump_physics();
  EXPECT_EQ(read_rally_pages(client, WaitBudget::from_now(clock, 0ns)).error(), WaitEnd::DeadlinePassed)
      << "a take right after another has to wait";

  clock.advance(3ms);
  const auto started = clock.steady_now();
  auto pending = std::async(std::launch::async,
                            [&] { return read_rally_pages(client, WaitBudget::from_now(clock, 100ms)); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // 3 ms of the spacing had already passed, so the poll sleeps only for the rest of it, not for a
  // whole step.
  clock.advance(kAcMinTakeSpacing - 3ms);
  ASSERT_TRUE(pending.get().has_value());
  // The elapsed time equals the remaining spacing exactly, which shows the wait is measured from
  // the previous take.
  EXPECT_EQ(clock.steady_now() - started, kAcMinTakeSpacing - 3ms);

  clock.advance(20ms);
  game.bump_physics();
  EXPECT_TRUE(read_rally_pages(client, WaitBudget::from_now(clock, 0ns)).has_value())
      << "a take long after the previous one does not wait";
}

// The spacing is waited out before the pages are looked at, not after the copy: a poll that finds a
// page at its start and one more written while it waits hands on the newer, the moment the wait ends.
// Copied first and held through the wait, a sample of a game writing faster than 120 pages a second
// would reach the seat up to 8.3 ms old.
TEST(AcClient, APageWrittenWhileThePollWaitsOutTheSpacingIsTheOneHandedOn) {
  support::VirtualClock clock;
  AccPages game;
  auto client = game.connect(clock);
  game.bump_physics();
  ASSERT_TRUE(read_rally_pages(client, WaitBudget::from_now(clock, 0ns)).has_value());
  const auto taken = clock.steady_now();

  game.set_rpm(3000);
  game.bump_physics();  // there as the next poll starts
  auto pending = std::async(std::launch::async,
                            [&] { return read_rally_pages(client, WaitBudget::from_now(clock, 100ms)); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(4ms);
  game.set_rpm(5000);
  game.bump_physics();
  clock.advance(kAcMinTakeSpacing - 4ms);
  const auto polled = pending.get();
  ASSERT_TRUE(polled.has_value());
  EXPECT_EQ(polled->physics->rpms, 5000) << "the page written during the wait";
  // Measured from the previous take, the hand-on happens at exactly kAcMinTakeSpacing, with no
  // further step added.
  EXPECT_EQ(clock.steady_now() - taken, kAcMinTakeSpacing) << "handed on as the wait ends";
}

TEST(AcClient, StopEndsAWaitingPoll) {
  support::VirtualClock clock;
  AccPages game;
  auto client = game.connect(clock);
  std::stop_source stop;
  const auto token = stop.get_token();
  auto pending = std::async(std::launch::async,
                            [&] { return read_rally_pages(client, WaitBudget::from_now(clock, 1s, token)); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  stop.request_stop();
  EXPECT_EQ(pending.get().error(), WaitEnd::Stopped);
}

// Where views cover whole pages (Windows), no mapping is shorter than the pages read here.
bool views_can_be_shorter_than_a_page() {
  const auto name = acc_mapping_names(unique_acc_prefix()).physics;
  auto writer = platform::SharedMemoryWriter::create(name, 400);
  auto view = platform::open_shared_memory_readonly(name);
  // A view that reports exactly 400 bytes means views are not rounded up, so a short mapping can
  // be tested here.
  return writer && view && view->size() == 400;
}

TEST(AcPageOpen, WaitsForTheMappingToAppear) {
  support::VirtualClock clock;
  const auto names = acc_mapping_names(unique_acc_prefix());
  auto pending = std::async(std::launch::async, [&] {
    return open_ac_page(names.physics, kAcPhysicsPageSize, WaitBudget::from_now(clock, 1s));
  });
  // The mapping is created only after the open is sleeping, so the thread must look again on a
  // later step to find it.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  auto page = platform::SharedMemoryWriter::create(names.physics, kAcPhysicsPageSize);
  ASSERT_TRUE(page.has_value());
  // Moving the clock 250 ms wakes the sleeping open, which then finds the new mapping and returns.
  clock.advance(250ms);
  const auto view = pending.get();
  ASSERT_TRUE(view.has_value());
  EXPECT_GE(view->size(), kAcPhysicsPageSize);
}

TEST(AcPageOpen, NeverTakesAMappingShorterThanItsPage) {
  if (!views_can_be_shorter_than_a_page()) {
    GTEST_SKIP() << "views here are whole pages";
  }
  support::VirtualClock clock;
  const auto names = acc_mapping_names(unique_acc_prefix());
  // The mapping is 4 bytes short of the page size, so the open keeps refusing it until the zero
  // budget ends the wait.
  auto page = platform::SharedMemoryWriter::create(names.physics, kAcPhysicsPageSize - 4);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(open_ac_page(names.physics, kAcPhysicsPageSize, WaitBudget::from_now(clock, 0ns)).error(),
            WaitEnd::DeadlinePassed);
  ASSERT_TRUE(page->resize(kAcPhysicsPageSize).has_value());
  EXPECT_TRUE(open_ac_page(names.physics, kAcPhysicsPageSize, WaitBudget::from_now(clock, 0ns)).has_value());

  auto graphics = platform::SharedMemoryWriter::create(names.graphics, kAccGraphicsPageSize);
  // A 400-byte mapping under the static page's name is used as a short physics view to test
  // AcClient::make directly.
  auto short_physics = platform::SharedMemoryWriter::create(names.static_page, 400);
  ASSERT_TRUE(graphics && short_physics);
  auto physics_view = platform::open_shared_memory_readonly(names.static_page);
  auto graphics_view = platform::open_shared_memory_readonly(names.graphics);
  ASSERT_TRUE(physics_view && graphics_view);
  // make checks the view sizes itself, so a short view is refused even when it is handed over
  // without open_ac_page.
  EXPECT_FALSE(AcClient::make(AccStatic{}, std::move(*physics_view), std::move(*graphics_view)).has_value())
      << "a client never reads past the end of a short view";
}

}  // namespace
}  // namespace gamelink
