#!/bin/sh
# Run by run-under-display (private X server and session bus, temporary HOME): rigtremor with the tray
# enabled shows its window titled "TarvikHaptics RigTremor Zezuvoz" while start at login is off; the
# page turns start at login on as the settings page does; then, started as the login entry says, it
# shows no window, exposes its tray menu, and the menu's "Show App" brings the window. An entry of an
# earlier version (it passes --autostart) starts the same way; with the tray off the window shows.
#   usage: tray_start_gui_test.sh RIGTREMOR
set -u
exe=$1
title='TarvikHaptics RigTremor Zezuvoz'
config="$HOME/Documents/$title/config"
entry="$XDG_CONFIG_HOME/autostart/com.tarvik.rigtremor-cockpit.desktop"
work=$(mktemp -d)
pid=""
finish() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "FAIL: $*" >&2
  cat "$work/log" >&2
  exit 1
}
visible_window() { xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1; }
# Runs the test command $1 every 0.1 s until it succeeds (60 s at most).
wait_for() {
  tries=0
  while [ $tries -lt 600 ]; do
    if eval "$1"; then return 0; fi
    sleep 0.1
    tries=$((tries + 1))
  done
  return 1
}
# Sets $menu_name and $menu_path to the dbusmenu object that process $pid exports.
find_menu() {
  for name in $(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.ListNames | grep -o "':[0-9.]*'" | tr -d "'"); do
    owner=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null)
    [ "$owner" = "(uint32 $pid,)" ] || continue
    path=$(gdbus introspect --session --dest "$name" --object-path / --recurse 2>/dev/null |
      awk '/^ *node \// { node = $2 } /interface com.canonical.dbusmenu/ { print node; exit }')
    if [ -n "$path" ]; then
      menu_name=$name
      menu_path=$path
      return 0
    fi
  done
  return 1
}

settings() {
  printf '{"effectSetName":"INTERNAL:IMMERSIVE","gain":{"seat":80,"backrest":80},"trayAppEnabled":%s}' "$1" \
    >"$config/settings.json"
}
# Starts the program with the arguments given, in the background.
start() {
  "$@" >"$work/log" 2>&1 &
  pid=$!
}
stop() {
  kill -TERM "$pid"
  wait "$pid" || fail "exit code $? after SIGTERM"
  pid=""
}
# Starts the program as the start-at-login entry says.
start_entry() {
  exec_line=$(sed -n 's/^Exec=//p' "$entry")
  eval "set -- $exec_line"
  [ "$(readlink -f "$1")" = "$(readlink -f "$exe")" ] || fail "the entry starts '$exec_line'"
  start "$@"
}
# Started in the tray: its menu is on the bus, and no window shows.
expect_tray_only() {
  wait_for find_menu || fail "$1: no tray menu on the session bus"
  layout=$(gdbus call --session --dest "$menu_name" --object-path "$menu_path" \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]')
  for label in "Show App" "Pause Effects" "Quit"; do
    echo "$layout" | grep -q "'label': <'$label'>" || fail "$1: tray menu without '$label': $layout"
  done
  sleep 1
  [ -z "$(visible_window)" ] || fail "$1: the window is shown in a tray start"
}

mkdir -p "$config"
settings true

# Start at login off: the window shows, tray or not.
start "$exe"
wait_for '[ -n "$(visible_window)" ]' || fail "a start without start at login shows no window titled '$title'"
stop

# The page turns start at login on through the shell, as the settings page's switch does.
cat >"$work/enable.js" <<'SCRIPT'
const api = window.__RT__;
t.check('off at first', (await api.invoke('autostart.is_enabled')) === false);
await api.invoke('autostart.enable');
t.check('on', (await api.invoke('autostart.is_enabled')) === true);
SCRIPT
"$exe" --selftest "$work/enable.js" >"$work/log" 2>&1 || fail "start at login not turned on"
[ -f "$entry" ] || fail "no start-at-login entry at $entry"

# Started as the entry says, with the tray enabled: the tray only.
grep -q '^Exec=[^ ]*$' "$entry" || fail "the entry passes arguments: $(cat "$entry")"
start_entry
expect_tray_only "start at login"
show_id=$(echo "$layout" | grep -o "([0-9]*, {[^}]*'label': <'Show App'>" | grep -o "^([0-9]*" | tr -d '(')
gdbus call --session --dest "$menu_name" --object-path "$menu_path" --method com.canonical.dbusmenu.Event -- \
  "$show_id" clicked '<"">' 0 >/dev/null || fail "cannot click Show App"
wait_for '[ -n "$(visible_window)" ]' || fail "Show App shows no window"
stop

# An entry written by an earlier version starts the program with --autostart: the same.
sed -i 's/^Exec=.*/& "--autostart"/' "$entry"
start_entry
expect_tray_only "start by an earlier entry"
stop

# Start at login on, the tray off: the window shows.
settings false
start_entry
wait_for '[ -n "$(visible_window)" ]' || fail "start at login without the tray shows no window"
stop
echo "ok"
