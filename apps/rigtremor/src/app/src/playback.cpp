/*
 * Pauses and resumes the effect stream through the effect manager stored in app state. Each
 * function changes the stream and the IsPaused flag inside an inner scope, so the slot guards are
 * released before the tray label changes. Both return NoEffectManager when start-up has not yet
 * stored a manager.
 */
#include "app/playback.hpp"

#include <optional>

#include "app/states.hpp"
#include "app/tray.hpp"
#include "engine/effect_manager.hpp"
#include "shell/app.hpp"

namespace app {

PlaybackChange pause_playback(shell::App& app) {
  {
    auto manager_slot = app.state().get<EffectManagerSlot>();
    auto manager = manager_slot->lock();
    if (!manager) {
      return PlaybackChange::NoEffectManager;
    }
    manager->stop_stream();
    app.state().get<IsPaused>()->value.exchange(true);
  }
  set_pause_play_label(app, true);
  return PlaybackChange::Done;
}

PlaybackChange resume_playback(shell::App& app) {
  {
    auto manager_slot = app.state().get<EffectManagerSlot>();
    auto manager = manager_slot->lock();
    auto seat_slot = app.state().get<SeatSlot>();
    auto seat = seat_slot->lock();
    if (!manager) {
      return PlaybackChange::NoEffectManager;
    }
    std::optional<effects::Seat> current;
    if (seat) {
      current = *seat;
    }
    // A failed start returns before IsPaused or the tray label change, so both keep showing the
    // paused state.
    if (!manager->start_stream(current)) {
      return PlaybackChange::StartFailed;
    }
    app.state().get<IsPaused>()->value.exchange(false);
  }
  set_pause_play_label(app, false);
  return PlaybackChange::Done;
}

}  // namespace app
