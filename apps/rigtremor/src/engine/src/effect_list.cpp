#include "engine/effect_list.hpp"

namespace effects {

SharedEffectList::Snapshot::Snapshot(EffectList list)
    : effects(std::move(list)),
      mixers{FrameMixer(effects, SeatLayout::EightChannelSeat),
             FrameMixer(effects, SeatLayout::FourChannelSeat), FrameMixer(effects, SeatLayout::HeadPhones)} {}

SharedEffectList::SharedEffectList(EffectList effects)
    : current_(std::make_unique<Snapshot>(std::move(effects))) {}

SharedEffectList::~SharedEffectList() = default;

void SharedEffectList::replace(EffectList effects) {
  auto next = std::make_unique<Snapshot>(std::move(effects));
  {
    std::lock_guard lock(mutex_);
    current_.swap(next);
  }
  // `next` now holds the old effects; they go here, outside the lock.
}

}  // namespace effects
