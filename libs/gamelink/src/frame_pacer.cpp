#include "gamelink/frame_pacer.hpp"

#include <algorithm>

namespace gamelink {

namespace {

using namespace std::chrono_literals;

// The longest step (an eighth of the interval, never shorter than the reader's own step), the range
// of intervals believed, and how late a look may come and still count as on time.
constexpr auto kMaxStep = 4ms;
constexpr auto kMinInterval = 1ms;
constexpr auto kMaxInterval = 100ms;
constexpr auto kLateLook = 1ms;
constexpr std::uint32_t kMaxCountedFrames = 1000;
// Frames looked for at their due time between two looked for early: at most this many, and within
// about this span.
constexpr std::uint32_t kMaxDueLooks = 7;
constexpr auto kDueLookSpan = 90ms;

}  // namespace

void FramePacer::on_frame(Time now, std::uint32_t frames) {
  const auto counted = frames == 0 || frames > kMaxCountedFrames ? 1 : frames;
  const bool on_time = next_look_ != Look::Other && now <= next_look_at_ + kLateLook;
  const auto look = on_time ? next_look_ : Look::Other;
  next_look_ = Look::Other;
  switch (look) {
    case Look::Step: {
      // Found within a step of its coming. Where the game keeps to its interval (the frame came within
      // half a step of when it was due), more frames are looked for at their due time between early
      // looks; a game whose frames come early or late is looked for early every frame.
      const auto expected = phase_ ? *phase_ + interval_ * counted : Time{};
      const bool kept_time = phase_ && interval_ != Duration::zero() && now - expected <= step() / 2 &&
                             expected - now <= step() / 2;
      if (in_time_) {
        const auto total = frames_since_in_time_ + counted;
        const auto seen = std::clamp<Duration>((now - *in_time_) / total, kMinInterval, kMaxInterval);
        // Frames are found at the granularity of the steps: an average smooths that jitter out. One
        // gap counts as at most twice the interval: the first frame after a pause is no slower game,
        // and an interval pulled long would have the reader sleep past the frames that follow it.
        interval_ =
            interval_ == Duration::zero() ? seen : (interval_ * 7 + std::min(seen, interval_ * 2)) / 8;
      }
      due_looks_ = kept_time ? std::min(due_looks_ + 1, max_due_looks()) : 0;
      in_time_ = now;
      frames_since_in_time_ = 0;
      phase_ = now;
      found_due_ = 0;
      return;
    }
    case Look::Due:
      // Where it was expected: the phase moves on by the frames' interval (never past the look). A
      // frame missed meanwhile (where the page counts them) says the interval learned is too long.
      phase_ = std::min<Time>(*phase_ + interval_ * counted, now);
      frames_since_in_time_ = std::min(frames_since_in_time_ + counted, kMaxCountedFrames);
      ++found_due_;
      if (counted > 1) {
        due_looks_ = 0;
        found_due_ = 0;
      }
      return;
    case Look::Early:
      // Already there a step before its due time. Right after a frame found in time, the interval
      // learned is too long (and frames the page does not count may have been missed: the span
      // teaches nothing). After frames found at their due looks, it may be their drift: the span
      // since the last frame found in time still teaches, over the frames found since.
      if (due_looks_ == 0) {
        interval_ = std::max<Duration>(kMinInterval, interval_ * 15 / 16);
        restart(now);
        return;
      }
      phase_ = now;
      frames_since_in_time_ = std::min(frames_since_in_time_ + counted, kMaxCountedFrames);
      found_due_ = 0;
      due_looks_ = 0;
      return;
    case Look::Other:
      break;
  }
  // The frame came some time before this look (one that came late on a busy machine, or a poll's
  // first): where an interval is known it came on the grid of the phase, at its last point before
  // this look, and the frames after it come there too. Taken as the look's time instead, the phase
  // would put the next looks as late as this one came, and about three frames would be found late.
  // The next frame is looked for early, to be found in time.
  auto phase = now;
  if (phase_ && interval_ != Duration::zero() && *phase_ <= now) {
    phase = *phase_ + interval_ * ((now - *phase_) / interval_);
  }
  restart(phase);
}

void FramePacer::restart(Time phase) {
  phase_ = phase;
  in_time_.reset();
  frames_since_in_time_ = 0;
  found_due_ = 0;
  due_looks_ = 0;
}

std::uint32_t FramePacer::max_due_looks() const {
  // Frames found at their due look teach nothing: their run stays short in time, so a game that
  // speeds up is soon found out by an early look.
  const auto span = static_cast<std::uint32_t>(kDueLookSpan / std::max<Duration>(interval_, kMinInterval));
  return std::min(kMaxDueLooks, span);
}

FramePacer::Duration FramePacer::step() const {
  if (interval_ == Duration::zero()) {
    return step_;
  }
  return std::clamp<Duration>(interval_ / 8, step_, std::max<Duration>(step_, kMaxStep));
}

bool FramePacer::looks_early() const {
  return found_due_ >= due_looks_;
}

std::optional<FramePacer::Time> FramePacer::next_due() const {
  if (!phase_ || interval_ == Duration::zero()) {
    return std::nullopt;
  }
  return *phase_ + interval_ - (looks_early() ? step() : Duration::zero());
}

FramePacer::Duration FramePacer::plan(Look look, Time now, Time at) {
  next_look_ = look;
  next_look_at_ = at;
  return std::max(Duration::zero(), at - now);
}

FramePacer::Duration FramePacer::on_no_frame(Time now) {
  if (const auto due = next_due(); due && now < *due) {
    return plan(looks_early() ? Look::Early : Look::Due, now, *due);
  }
  return plan(Look::Step, now, now + step());
}

FramePacer::Duration FramePacer::before_first_look(Time now, Time not_before) {
  if (const auto due = next_due(); due && *due >= not_before && now < *due) {
    return plan(looks_early() ? Look::Early : Look::Due, now, *due);
  }
  return plan(Look::Other, now, not_before);
}

}  // namespace gamelink
