#include "engine/effect_list.hpp"

#include <atomic>

namespace effects {

SharedEffectList::Snapshot::Snapshot(EffectList list)
    : effects(std::move(list)),
      mixers{FrameMixer(effects, SeatLayout::EightChannelSeat),
             FrameMixer(effects, SeatLayout::FourChannelSeat), FrameMixer(effects, SeatLayout::HeadPhones)} {}

SharedEffectList::SharedEffectList(EffectList effects)
    : current_(std::make_unique<Snapshot>(std::move(effects))) {}

SharedEffectList::~SharedEffectList() = default;

bool SharedEffectList::lock_patiently(std::unique_lock<std::mutex>& lock) noexcept {
  const auto give_up = std::chrono::steady_clock::now() + kLockPatience;
  for (;;) {
    // A short spin between attempts; the clock is read only every few of them.
    for (int attempt = 0; attempt < 16; ++attempt) {
      for (int spin = 0; spin < 32; ++spin) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
      }
      if (lock.try_lock()) {
        return true;
      }
    }
    if (std::chrono::steady_clock::now() >= give_up) {
      return false;
    }
  }
}

void SharedEffectList::replace(EffectList effects) {
  auto next = std::make_unique<Snapshot>(std::move(effects));
  {
    std::lock_guard lock(mutex_);
    current_.swap(next);
  }
  // `next` now holds the old effects; they go here, outside the lock.
}

}  // namespace effects
