#pragma once
// FramePacer: when a shared-memory reader looks at its game's page next. The pages have no event to
// wait on (no bridge carries one), and every wake-up costs a context switch: looking every millisecond
// kept a core busy for a 60 Hz game. The pacer learns the game's frame interval from the frames the
// reader finds and has it sleep until one step before the next frame is due, then look in steps of an
// eighth of the interval: a frame costs about two wake-ups and reaches the caller within a step of its
// coming. While no interval is known the reader looks at its own step (its new-data wait), which also
// stays the shortest step.
//
// Only a frame found in time (at a step's look, the look before it having found none) tells when the
// game wrote it, so only the span between two such frames teaches the interval; the frames the game
// wrote meanwhile are counted where the page says (a look that missed one is no slower game). A frame
// already there at the look one step before its due time says the interval learned is too long: it is
// shortened by a sixteenth. A look that came late (a busy machine) teaches nothing, and one gap
// counts as at most twice the interval (the first frame after a pause is no slower game).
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
  // sleep at `now`, until `not_before` or until one step before the next frame is due, the later.
  [[nodiscard]] Duration before_first_look(Time now, Time not_before);
  // One step before the next frame is due; nothing while no interval is known.
  [[nodiscard]] std::optional<Time> next_due() const;
  // The learned frame interval (zero until two frames were found in time).
  [[nodiscard]] Duration interval() const { return interval_; }

 private:
  // What the next look is: one at a frame's due time, a step's, or neither (a poll's first look).
  enum class Look : std::uint8_t { Other, Due, Step };

  [[nodiscard]] Duration step() const;
  Duration plan(Look look, Time now, Time at);

  Duration step_;
  Duration interval_{};
  std::optional<Time> last_frame_;
  bool last_frame_in_time_ = false;
  Look next_look_ = Look::Other;
  Time next_look_at_{};
};

}  // namespace gamelink
