#!/bin/sh
# Run by run-under-display inside with-pulse.sh (private X server, session bus, sound server with the
# seat's sink, temporary HOME): rigtremor in its window replays a recording chosen in the file dialog
# (the command waits for the dialog without holding the UI thread), imports a broken profile file
# through the dialog ("JSON Error" event), and pauses and resumes the seat, printing no complaint of
# the toolkit. Dialog answers come from RT_SHELL_DIALOG_SCRIPT.
#   usage: replay_dialog_gui_test.sh RIGTREMOR RECORDING
set -u
exe=$1
recording=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$recording" "$work/session.jsonl.gz"
printf '{"profileName":' >"$work/broken.json"
printf '%s\n%s\n' "$work/session.jsonl.gz" "$work/broken.json" >"$work/dialogs"
cat >"$work/selftest.js" <<JS
const api = window.__RT__;
t.check('set up', await t.waitFor(async () => (await api.invoke('get_app_state')).setup === true, 40000));
const replay = await api.invoke('start_telemetry_replay');
t.check('replay of the chosen file', replay.file_path === '$work/session.jsonl.gz', replay);
let game = null;
await t.waitFor(async () => { try { game = await api.invoke('get_game_id'); return true; } catch (e) { return false; } }, 15000);
t.check('game', game === 'ACC', game);
const imported = new Promise((resolve) => api.listen('import_profile', (e) => resolve(e.payload)));
t.check('import answers at once', (await api.invoke('import_profile')) === null);
const payload = await imported;
t.check('import event', payload === 'JSON Error', payload);
t.check('pause', (await api.invoke('pause_effects')) === null);
t.check('play', (await api.invoke('play_effects')) === null);
t.check('stop replay', (await api.invoke('stop_telemetry_replay')) === null);
JS
RT_SHELL_DIALOG_SCRIPT="$work/dialogs" "$exe" --selftest "$work/selftest.js" >"$work/out" 2>"$work/log"
rc=$?
grep '"checks"' "$work/out"
if [ $rc -ne 0 ]; then
  tail -n 40 "$work/log" >&2
fi
# GLib prints a misuse of the toolkit as "Gtk-CRITICAL **", "Gdk-WARNING **", ...: none may appear.
if grep -E -- '-(CRITICAL|WARNING) \*\*' "$work/log" >&2; then
  echo "FAIL: the run misused the toolkit (above)" >&2
  rc=1
fi
exit $rc
