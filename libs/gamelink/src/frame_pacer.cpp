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

}  // namespace

void FramePacer::on_frame(Time now, std::uint32_t frames) {
  const bool on_time = next_look_ != Look::Other && now <= next_look_at_ + kLateLook;
  const bool in_time = on_time && next_look_ == Look::Step;
  if (on_time && next_look_ == Look::Due) {
    interval_ = std::max<Duration>(kMinInterval, interval_ * 15 / 16);
  } else if (in_time && last_frame_in_time_ && last_frame_) {
    const auto counted = frames == 0 || frames > kMaxCountedFrames ? 1 : frames;
    const auto seen = std::clamp<Duration>((now - *last_frame_) / counted, kMinInterval, kMaxInterval);
    // Frames are found at the granularity of the steps: an average smooths that jitter out. One gap
    // counts as at most twice the interval: the first frame after a pause is no slower game, and an
    // interval pulled long would have the reader sleep past the frames that follow it.
    interval_ = interval_ == Duration::zero() ? seen : (interval_ * 7 + std::min(seen, interval_ * 2)) / 8;
  }
  last_frame_ = now;
  last_frame_in_time_ = in_time;
  next_look_ = Look::Other;
}

FramePacer::Duration FramePacer::step() const {
  if (interval_ == Duration::zero()) {
    return step_;
  }
  return std::clamp<Duration>(interval_ / 8, step_, std::max<Duration>(step_, kMaxStep));
}

std::optional<FramePacer::Time> FramePacer::next_due() const {
  if (!last_frame_ || interval_ == Duration::zero()) {
    return std::nullopt;
  }
  return *last_frame_ + interval_ - step();
}

FramePacer::Duration FramePacer::plan(Look look, Time now, Time at) {
  next_look_ = look;
  next_look_at_ = at;
  return std::max(Duration::zero(), at - now);
}

FramePacer::Duration FramePacer::on_no_frame(Time now) {
  if (const auto due = next_due(); due && now < *due) {
    return plan(Look::Due, now, *due);
  }
  return plan(Look::Step, now, now + step());
}

FramePacer::Duration FramePacer::before_first_look(Time now, Time not_before) {
  if (const auto due = next_due(); due && *due >= not_before && now < *due) {
    return plan(Look::Due, now, *due);
  }
  return plan(Look::Other, now, not_before);
}

}  // namespace gamelink
