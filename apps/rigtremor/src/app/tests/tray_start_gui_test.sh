#!/bin/sh
# Run by run-under-display (private X server and session bus, temporary HOME): rigtremor started by
# hand shows its window titled "TarvikHaptics RigTremor Zezuvoz", also with the tray enabled; started
# at login (--autostart) with the tray enabled it shows no window, exposes its tray menu, and the
# menu's "Show App" brings the window.
#   usage: tray_start_gui_test.sh RIGTREMOR
set -u
exe=$1
title='TarvikHaptics RigTremor Zezuvoz'
config="$HOME/Documents/$title/config"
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

mkdir -p "$config"
printf '{"effectSetName":"INTERNAL:IMMERSIVE","gain":{"seat":80,"backrest":80},"trayAppEnabled":true}' \
  >"$config/settings.json"

# A manual start shows the window.
"$exe" >"$work/log" 2>&1 &
pid=$!
wait_for '[ -n "$(visible_window)" ]' || fail "a manual start shows no window titled '$title'"
kill -TERM "$pid"
wait "$pid" || fail "exit code $? after SIGTERM"
pid=""

# Started at login with the tray enabled: the tray only.
"$exe" --autostart >"$work/log" 2>&1 &
pid=$!
wait_for find_menu || fail "no tray menu on the session bus"
layout=$(gdbus call --session --dest "$menu_name" --object-path "$menu_path" \
  --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]')
for label in "Show App" "Pause Effects" "Quit"; do
  echo "$layout" | grep -q "'label': <'$label'>" || fail "tray menu without '$label': $layout"
done
sleep 1
[ -z "$(visible_window)" ] || fail "the window is shown in a tray start"
show_id=$(echo "$layout" | grep -o "([0-9]*, {[^}]*'label': <'Show App'>" | grep -o "^([0-9]*" | tr -d '(')
gdbus call --session --dest "$menu_name" --object-path "$menu_path" --method com.canonical.dbusmenu.Event -- \
  "$show_id" clicked '<"">' 0 >/dev/null || fail "cannot click Show App"
wait_for '[ -n "$(visible_window)" ]' || fail "Show App shows no window"
kill -TERM "$pid"
wait "$pid" || fail "exit code $? after SIGTERM"
pid=""
echo "ok"
