// The frame pacer of the shared-memory readers: how long a reader sleeps after a look that found no
// new frame, from the frames it has found.
#include "gamelink/frame_pacer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Time = gamelink::FramePacer::Time;
using std::chrono::nanoseconds;

// A reader's look at `at`: one that found `frames` new frames, one that found none, or (with
// `not_before`) the wait before a poll's first look, which must not come before then.
struct Look {
  nanoseconds at;
  std::uint32_t frames = 0;
  std::optional<nanoseconds> not_before;
};
Look none(nanoseconds at) {
  return {at};
}
Look found(nanoseconds at, std::uint32_t frames = 1) {
  return {at, frames};
}
Look first(nanoseconds at, nanoseconds not_before) {
  return {at, 0, not_before};
}
// What the pacer says to `look` (the sleep; zero for a look that found a frame).
nanoseconds apply(gamelink::FramePacer& pacer, const Look& look) {
  if (look.frames > 0) {
    pacer.on_frame(Time{} + look.at, look.frames);
    return nanoseconds{0};
  }
  if (look.not_before) {
    return pacer.before_first_look(Time{} + look.at, Time{} + *look.not_before);
  }
  return pacer.on_no_frame(Time{} + look.at);
}

TEST(FramePacer, LearnsTheIntervalAndPhaseAndSleepsUntilTheNextLook) {
  struct Case {
    const char* name;
    nanoseconds step;  // the reader's own wait
    std::vector<Look> looks;
    nanoseconds interval;  // then
    std::optional<nanoseconds> due;
    Look then;
    nanoseconds sleep;  // what the pacer says to it
  };
  // Two frames 16 ms apart, each found 1 ms after a look that found none: 16 ms learned.
  const std::vector<Look> sixty = {none(15ms), found(16ms), none(31ms), found(32ms)};
  const auto after = [](std::vector<Look> looks, const std::vector<Look>& more) {
    looks.insert(looks.end(), more.begin(), more.end());
    return looks;
  };
  const auto after_sixty = [&](const std::vector<Look>& more) { return after(sixty, more); };
  // Then the next frame missed at the look a step early and found in time where it was due: the
  // game keeps its time, and one frame is looked for at its due time before the next early look.
  const auto steady = after_sixty({none(33ms), none(46ms), found(48ms)});
  // One found at its due look, the next found in time where it was due again: two due looks.
  const auto steadier = after(steady, {none(49ms), found(64ms), none(65ms), none(78ms), found(80ms)});
  const std::vector<Case> cases = {
      {"nothing found yet: the reader's step", 1ms, {}, 0ms, std::nullopt, none(0ms), 1ms},
      {"nothing found yet, a 2 ms reader", 2ms, {}, 0ms, std::nullopt, none(0ms), 2ms},
      {"one frame: no interval yet", 1ms, {none(15ms), found(16ms)}, 0ms, std::nullopt, none(17ms), 1ms},
      {"after a frame: until a step (an eighth) before the next", 1ms, sixty, 16ms, 46ms, none(33ms), 13ms},
      {"a frame found in time where it was due: the next is looked for at its due time", 1ms, steady, 16ms,
       64ms, none(49ms), 15ms},
      {"a poll's first look at the due time", 1ms, steady, 16ms, 64ms, first(49ms, 50ms), 15ms},
      {"a frame found at its due look moves the phase on; the next is looked for early", 1ms,
       after(steady, {none(49ms), found(64ms)}), 16ms, 78ms, none(65ms), 13ms},
      {"found in time where due again: two due looks, the span over the frames found at due looks", 1ms,
       steadier, 16ms, 96ms, none(81ms), 15ms},
      {"the second due look", 1ms, after(steadier, {none(81ms), found(96ms)}), 16ms, 112ms, none(97ms), 15ms},
      {"a frame there at the early look after due looks: their drift, the interval stands", 1ms,
       after(steady, {none(49ms), found(64ms), none(65ms), found(78ms)}), 16ms, 92ms, none(79ms), 13ms},
      {"the frame is late: steps of an eighth", 1ms, sixty, 16ms, 46ms, none(47ms), 2ms},
      {"a frame found at a poll's first look teaches nothing", 1ms, after_sixty({found(80ms)}), 16ms, 94ms,
       none(81ms), 13ms},
      {"a frame already there at the early look after one found in time shortens the interval by a sixteenth",
       1ms, after_sixty({none(33ms), found(46ms)}), 15ms, 59'125'000ns, none(47ms), 12'125'000ns},
      // The frame came at 48 ms; the next, at 64, is looked for a step before it, not 14 ms after.
      {"a look that came late teaches nothing: its frame is taken on the phase's grid", 1ms,
       after_sixty({none(33ms), found(60ms)}), 16ms, 62ms, none(61ms), 1ms},
      {"frames counted: a look that missed one is no slower game", 1ms,
       after_sixty({none(63ms), found(64ms, 2)}), 16ms, 80ms, none(65ms), 15ms},
      {"a counter that went back counts as one frame", 1ms,
       after_sixty({none(47ms), found(48ms, 4'000'000'000U)}), 16ms, 64ms, none(49ms), 15ms},
      {"the same uncounted reads as a slower game", 1ms, after_sixty({none(63ms), found(64ms)}), 18ms,
       79'750'000ns, none(65ms), 14'750'000ns},
      {"200 Hz: the step is never below the reader's",
       1ms,
       {none(4ms), found(5ms), none(9ms), found(10ms)},
       5ms,
       14ms,
       none(15ms),
       1ms},
      {"200 Hz, a 2 ms reader",
       2ms,
       {none(3ms), found(5ms), none(8ms), found(10ms)},
       5ms,
       13ms,
       none(15ms),
       2ms},
      {"10 Hz: the step is never above 4 ms",
       1ms,
       {none(99ms), found(100ms), none(199ms), found(200ms)},
       100ms,
       296ms,
       none(297ms),
       4ms},
      {"a 5 s pause counts as twice the interval and is averaged in", 1ms,
       after_sixty({none(5015ms), found(5016ms)}), 18ms, 5'031'750'000ns, none(5017ms), 14'750'000ns},
      {"a poll's first look waits for a rate cap after the due time", 1ms, sixty, 16ms, 46ms,
       first(33ms, 50ms), 17ms},
      {"a poll's first look waits for the due time after a rate cap", 1ms, sixty, 16ms, 46ms,
       first(33ms, 41ms), 13ms},
      {"a frame there at a rate cap's look teaches nothing: it is taken on the phase's grid", 1ms,
       after_sixty({first(33ms, 50ms), found(50ms)}), 16ms, 62ms, none(51ms), 11ms},
      {"a frame there at a first look a step early shortens the interval", 1ms,
       after_sixty({first(33ms, 41ms), found(46ms)}), 15ms, 59'125'000ns, none(47ms), 12'125'000ns},
  };
  for (const auto& c : cases) {
    gamelink::FramePacer pacer(c.step);
    for (const auto& look : c.looks) {
      (void)apply(pacer, look);
    }
    EXPECT_EQ(pacer.interval(), c.interval) << c.name;
    EXPECT_EQ(pacer.next_due(), c.due ? std::optional<Time>(Time{} + *c.due) : std::nullopt) << c.name;
    EXPECT_EQ(apply(pacer, c.then), c.sleep) << c.name;
  }
}

// A reader following a game as its pacer says. The game writes frame n at frame_time(n); every
// `late_every`-th sleep the reader's thread wakes 30 ms late (a busy machine); `counted`: the page
// counts the frames written. Lateness and missed frames are counted from frame 120 on, in virtual
// time: the counts are exact, and the bounds are tight.
struct Game {
  std::function<nanoseconds(std::int64_t)> frame_time;
  std::int64_t late_every = 0;
  bool counted = true;
};
struct Followed {
  double sleeps_per_frame = 0;
  double interval_ms = 0;
  std::int64_t late_frames = 0;    // found more than 3 ms after they came, not at a late wake-up
  std::int64_t missed_frames = 0;  // never found (a newer one was), not at a late wake-up
};
Followed follow(const Game& game) {
  constexpr std::int64_t kFrames = 1200;
  constexpr std::int64_t kSettled = 120;
  gamelink::FramePacer pacer(1ms);
  Followed out;
  std::int64_t sleeps = 0;
  std::int64_t taken = 0;  // the frame the reader found last
  bool woke_late = false;
  auto now = nanoseconds(5ms);
  while (taken < kFrames) {
    auto newest = taken;
    while (game.frame_time(newest + 1) <= now) {
      ++newest;
    }
    if (newest != taken) {
      if (taken >= kSettled && !woke_late) {
        out.late_frames += now - game.frame_time(newest) > 3ms ? 1 : 0;
        out.missed_frames += newest - taken - 1;
      }
      pacer.on_frame(Time{} + now, game.counted ? static_cast<std::uint32_t>(newest - taken) : 1);
      taken = newest;
      continue;  // the reader hands the frame out and looks again at once
    }
    ++sleeps;
    woke_late = game.late_every > 0 && sleeps % game.late_every == 0;
    now += pacer.on_no_frame(Time{} + now) + (woke_late ? 30ms : 0ms);
  }
  out.sleeps_per_frame = static_cast<double>(sleeps) / kFrames;
  out.interval_ms = std::chrono::duration<double, std::milli>(pacer.interval()).count();
  return out;
}

nanoseconds at_60_hz(std::int64_t n) {
  return n * nanoseconds(16'666'667);
}

TEST(FramePacer, FollowsAPunctualGameAtAboutOneSleepPerFrame) {
  struct Case {
    const char* name;
    Game game;
    double max_sleeps_per_frame;
    double interval_low;
    double interval_high;
    std::int64_t max_late_frames;
  };
  // A game whose frames come up to 2 ms early or late (a fixed pseudo-random pattern).
  const auto jittery = [](std::int64_t n) {
    return at_60_hz(n) + nanoseconds(((n * 7919) % 401 - 200) * 10'000);
  };
  // 10 Hz for 5 s (the interval learned is 100 ms), then 60 Hz.
  const auto sped_up = [](std::int64_t n) {
    return n <= 50 ? n * nanoseconds(100ms) : 5s + at_60_hz(n - 50);
  };
  // 60 Hz with a 5 s pause after frame 300 (the page frozen: a paused game).
  const auto paused = [](std::int64_t n) { return at_60_hz(n) + (n > 300 ? nanoseconds(5s) : 0ns); };
  const std::vector<Case> cases = {
      {"60 Hz", {at_60_hz}, 1.4, 16.4, 16.9, 0},
      {"60 Hz with a pause (looked at in steps meanwhile)", {paused, 0, false}, 4.5, 16.4, 16.9, 0},
      {"60 Hz, frames not counted", {at_60_hz, 0, false}, 1.4, 16.4, 16.9, 0},
      {"up to 2 ms early or late", {jittery, 0, false}, 3.0, 14.0, 17.0, 0},
      {"from 10 Hz to 60 Hz", {sped_up, 0, false}, 2.4, 16.4, 16.9, 5},
      // The frames after a late wake-up are found in time: the frame found late is taken on the grid.
      {"woken 30 ms late every 50th sleep", {at_60_hz, 50, false}, 1.5, 16.0, 16.9, 0},
  };
  for (const auto& c : cases) {
    const auto followed = follow(c.game);
    EXPECT_LE(followed.sleeps_per_frame, c.max_sleeps_per_frame) << c.name;
    EXPECT_GE(followed.interval_ms, c.interval_low) << c.name;
    EXPECT_LE(followed.interval_ms, c.interval_high) << c.name;
    EXPECT_LE(followed.late_frames, c.max_late_frames) << c.name;
    EXPECT_EQ(followed.missed_frames, 0) << c.name;
  }
}

}  // namespace
