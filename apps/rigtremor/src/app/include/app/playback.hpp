#pragma once
// Pausing and resuming what the seat plays: shared by the commands `pause_effects` / `play_effects`
// and the tray's `pause_play` item, so the flag IsPaused and the tray's label always follow the
// stream.
//
// Locks: the effect manager slot, then the seat slot; IsPaused is written while the manager slot is
// held; both are released before the tray's item slot is taken to relabel it. Any thread; blocks while
// the stream is stopped or started.
namespace shell {
class App;
}

namespace app {

enum class PlaybackChange {
  Done,
  NoEffectManager,  // start-up has not created it yet: nothing changed
  StartFailed,      // the stream could not be started: still paused, label unchanged
};

// Stops the stream, sets IsPaused and relabels the tray item "Play Effects".
PlaybackChange pause_playback(shell::App& app);

// Starts the stream on the current seat (none when the seat slot is empty, which fails). On success
// clears IsPaused and relabels the tray item "Pause Effects"; a stream that already plays is kept.
PlaybackChange resume_playback(shell::App& app);

}  // namespace app
