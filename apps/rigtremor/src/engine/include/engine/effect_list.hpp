#pragma once
// The effect list shared by the effect manager, the effect thread and every output stream: one lock
// around the whole list (one that lends a waiting audio callback's priority to its holder), which is replaced
// as a whole and never edited in place. Every operation of an effect in the list is called under this lock.
#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <utility>

#include "effects/effect.hpp"
#include "effects/render.hpp"
#include "effects/seat.hpp"
#include "support/priority_mutex.hpp"

namespace effects {

// Most output channels any layout routes to.
inline constexpr std::size_t kMaxLayoutChannels = 8;

class SharedEffectList {
 public:
  explicit SharedEffectList(EffectList effects = {});
  ~SharedEffectList();
  SharedEffectList(const SharedEffectList&) = delete;
  SharedEffectList& operator=(const SharedEffectList&) = delete;

  // Replaces the list. The routing for the new list is worked out before the lock is taken and the
  // old effects are destroyed after it is released, so the lock is held only for the swap.
  void replace(EffectList effects);

  // Runs body(const EffectList&) under the lock and returns its result. Keep it short: the audio
  // callback that finds the lock taken plays a buffer of silence.
  template <class F>
  decltype(auto) with_effects(F&& body) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(body)(static_cast<const EffectList&>(current_->effects));
  }

  // How long the audio callback waits for a busy lock: far longer than an update pass or a swap (a
  // few microseconds), a small part of a device buffer (10 ms). The lock hands the callback's
  // priority to its holder while the callback waits, so a holder preempted by ordinary work runs
  // again at once; the bound is left for a holder that cannot run at all (a stalled machine).
  static constexpr std::chrono::milliseconds kLockPatience{2};

  // The audio callback's pass over one buffer: takes the lock, waiting at most kLockPatience. When
  // it got the lock it advances every effect by `frames`
  // samples, mixing each frame into the channels of `layout` (each effect's sample times gain × amplitude on
  // each of its zones' channels, a later zone of one effect replacing an earlier one on a shared channel,
  // summed over the effects and limited to ±1; a NaN stays NaN for the sample conversion to silence), and
  // calls sink(first_frame, frames, std::span<const float> mixed) for every block of frames in order,
  // `mixed` holding the block's frames interleaved, the layout's channel count per frame, or empty
  // for a block in which every effect is silent (every value +0); returns true.
  // Returns false, and calls nothing, when the lock stayed taken. No allocation.
  template <class Sink>
  bool try_render(SeatLayout layout, std::size_t frames, Sink&& sink) noexcept {
    std::unique_lock lock(mutex_, kLockPatience);
    if (!lock.owns_lock()) {
      return false;
    }
    FrameMixer& mixer = current_->mixers[static_cast<std::size_t>(layout)];
    const std::size_t channels = mixer.channels();
    std::array<float, FrameMixer::kBlockFrames * kMaxLayoutChannels> block;
    for (std::size_t done = 0; done < frames;) {
      const std::size_t count = std::min(frames - done, FrameMixer::kBlockFrames);
      const bool mixed = mixer.mix_block(block, count);
      sink(done, count,
           mixed ? std::span<const float>(block.data(), count * channels) : std::span<const float>());
      done += count;
    }
    return true;
  }

 private:
  // A list with its routing into every layout, built together outside the lock.
  struct Snapshot {
    explicit Snapshot(EffectList list);
    EffectList effects;
    std::array<FrameMixer, 3> mixers;  // by SeatLayout
  };

  support::PriorityMutex mutex_;  // guards current_ and every call into the effects it holds
  std::unique_ptr<Snapshot> current_;
};

}  // namespace effects
