# Sourced by scripts/screenshots and scripts/bench window: rigtremor's real window as a user meets it,
# run privately: its own X display and session bus, its own PulseAudio daemon holding the seat's
# sink, the board simulator, a fake backend, an update host on loopback, a fake game, and a temporary
# home and Documents folder (the user's files are never touched; rigtremor runs from a copy, which
# its self-update replaces). The visits themselves are apps/rigtremor/ui/tests/screenshots.

window_session_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# What a visit of rigtremor's window needs built.
window_session_targets=(rigtremor fakegame fake-backend hidapi-fake)
window_session_folders=()

# window_session_prepare BUILD APP: a work folder (its path in $work, removed on exit) with a copy of
# rigtremor from the folder APP (the program and its window library) and a signed package of that copy
# as the update its self-update finds (with a key made for this run); exports the environment the
# visits read, with the helper programs of the build tree BUILD.
window_session_prepare() {
  local build=$1 app=$2
  work=$(mktemp -d "${TMPDIR:-/tmp}/rt-window.XXXXXX")
  window_session_folders+=("$work")
  trap 'rm -rf "${window_session_folders[@]}"' EXIT
  mkdir -m 700 -p "$work/home/Documents" "$work/run"

  mkdir "$work/app"
  cp "$app/rigtremor" "$app/rigtremor-window.so" "$work/app/"
  tar -czf "$work/update.tar.gz" -C "$work/app" .
  minisign -G -W -f -p "$work/update.pub" -s "$work/update.key" >/dev/null
  minisign -S -s "$work/update.key" -m "$work/update.tar.gz" -x "$work/update.minisig" >/dev/null

  export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
    XDG_STATE_HOME=$work/home/.local/state XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run \
    WEBKIT_DISABLE_COMPOSITING_MODE=1 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 GTK_A11Y=none
  unset XDG_DOCUMENTS_DIR RIGTREMOR_LOG
  export RT_SHOTS_WORK=$work \
    RIGTREMOR_EXE=$work/app/rigtremor UPDATER_EXE=$build/apps/tarvik-firmware-updater/tarvik-firmware-updater \
    FAKEGAME_EXE=$build/tools/fakegame/fakegame FAKE_BACKEND_EXE=$build/tools/fake-backend/fake-backend \
    RT_HIDAPI_FAKE=$build/libs/board/testing/libhidapi-fake.so \
    CLOSE_WINDOW_EXE=$build/apps/tarvik-firmware-updater/updater_close_window \
    RT_SHOTS_UPDATE_PACKAGE=$work/update.tar.gz RT_SHOTS_UPDATE_SIGNATURE=$work/update.minisig \
    RT_SHOTS_UPDATE_PUBKEY="$(tail -n 1 "$work/update.pub")"
  # The seat's sink as the seat's own device offers it: 32-bit integers.
  export RT_SEAT_FORMAT=s32le
}

# window_session_run WIDTH HEIGHT COMMAND...: runs COMMAND in the web UI's folder on a private display
# large enough for a window of that inner size, with its own session bus and sound server.
window_session_run() {
  local width=$1 height=$2
  shift 2
  local screen="$((width > 1500 ? width + 100 : 1600))x$((height > 1300 ? height + 100 : 1400))x24"
  (cd "$window_session_root/apps/rigtremor/ui" &&
    xvfb-run -a -s "-screen 0 $screen" dbus-run-session -- "$window_session_root/libs/audio/testing/with-pulse.sh" "$@")
}
