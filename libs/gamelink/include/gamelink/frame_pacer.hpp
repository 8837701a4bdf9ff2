#pragma once
// FramePacer: when a shared-memory reader looks at its game's page next. The pages have no event to
// wait on (no bridge carries one), and every wake-up costs a context switch: looking every millisecond
// kept a core busy for a 60 Hz game. The pacer learns the game's frame interval and phase from the
// frames the reader finds. It has the reader look a step (an eighth of the interval) before the next
// frame is due, then in steps, so the frame is found in time: within a step of its coming. A game
// that keeps its time (a frame found in time within half a step of when it was due) earns looks at
// the due time itself: a punctual game's frame then costs about one wake-up instead of two. Up to
// seven frames, within about 90 ms, are looked for so between two early looks; a frame found at its
// due look moves the phase on by the interval. While no interval is known the reader looks at its
// own step (its new-data wait), which also stays the shortest step.
//
// Only a frame found in time tells when the game wrote it: it anchors the phase, and the span between
// two such frames, over the frames the game wrote meanwhile (counted where the page says, else the
// frames found), teaches the interval. A frame already there at an early look right after one found
// in time says the interval learned is too long: it is shortened by a sixteenth; after due looks it
// may be their drift, and the next frame is looked for early again. A frame missed at a due look
// (where the page counts them), a frame at a poll's first look and a look that came late (a busy
// machine) teach nothing and end the due looks (such a frame is taken to have come on the grid of the
// phase, so the looks that follow are no later than before), and one gap counts as at most twice the
// interval (the first frame after a pause is no slower game).
//
// Every reader of RaceRoom, Automobilista 2, Le Mans Ultimate and the Assetto Corsa family keeps one
// per client. Not synchronised: it belongs to its client's thread.
#include <cstdint>
#include <optional>

#include "support/clock.hpp"

namespace gamelink {

class FramePacer {
 public:
  using Duration = support::Clock::Duration;
  using Time = support::Clock::SteadyTime;

  // `step`: the wait between looks while no interval is known, and the least step after that.
  explicit FramePacer(Duration step) : step_(step) {}

  // A look at `now` found a new frame, `frames` frames after the one found before (1 where the page
  // does not count them; 0 or more than a thousand, a counter that went back or restarted, count as 1).
  void on_frame(Time now, std::uint32_t frames = 1);
  // A look at `now` found no new frame: how long to sleep before the next look.
  [[nodiscard]] Duration on_no_frame(Time now);
  // Before the first look of a poll that must not look before `not_before` (a rate cap): how long to
  // sleep at `now`, until `not_before` or until the next frame's look, the later.
  [[nodiscard]] Duration before_first_look(Time now, Time not_before);
  // When the next frame is looked for (its due time, or a step before it); nothing while no interval
  // is known.
  [[nodiscard]] std::optional<Time> next_due() const;
  // The learned frame interval (zero until two frames were found in time).
  [[nodiscard]] Duration interval() const { return interval_; }

 private:
  // What the next look is: at a frame's due time, a step before it (to find the frame in time), a
  // step's after a look that found none, or none of these (a poll's first look).
  enum class Look : std::uint8_t { Other, Due, Early, Step };

  [[nodiscard]] Duration step() const;
  [[nodiscard]] bool looks_early() const;
  [[nodiscard]] std::uint32_t max_due_looks() const;
  Duration plan(Look look, Time now, Time at);
  // Takes `phase` as the newest frame's time, with nothing found in time since and no due looks.
  void restart(Time phase);

  Duration step_;
  Duration interval_{};
  // When the newest frame came, as well as known: found in time, or its due time.
  std::optional<Time> phase_;
  // The newest frame found in time, and the frames the game wrote since.
  std::optional<Time> in_time_;
  std::uint32_t frames_since_in_time_ = 0;
  // Frames looked for at their due time between two looked for early (earned by frames found in
  // time where they were due), and those found so since the last early one.
  std::uint32_t due_looks_ = 0;
  std::uint32_t found_due_ = 0;
  Look next_look_ = Look::Other;
  Time next_look_at_{};
};

}  // namespace gamelink
