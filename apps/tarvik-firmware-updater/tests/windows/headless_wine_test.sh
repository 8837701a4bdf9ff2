#!/usr/bin/env bash
# Windows stage: `tarvik-firmware-updater.exe` under Wine, where no board is attached.
#   headless_wine_test.sh WINE UPDATER_EXE PARENT_MARKER_EXE
# Without --headless it says that this build has no window (exit 2). Headless it answers its JSON lines:
# the board is missing for do_update and board_info, and `close` starts the --parent program, which
# lies in a folder named outside the ANSI code page (the argument must reach it with every character),
# and exits 0. With a temporary folder whose name holds a lone surrogate (not valid Unicode; set
# through WITH_ENVIRONMENT_EXE), its lock file cannot be made there: it says so with the path and
# exits 3 (its text conversion of the path once threw and ended the program).
#   headless_wine_test.sh WINE UPDATER_EXE PARENT_MARKER_EXE WITH_ENVIRONMENT_EXE
set -uo pipefail
wine=$1 exe=$2 marker_exe=$3 with_environment=$4
export LC_ALL=C.UTF-8  # Wine turns the Unix arguments into wide text through the locale
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

fail() {
  echo "FAILED: $*"
  echo "--- standard output"
  head -c 4000 "$dir/out"
  echo "--- standard error"
  tail -c 4000 "$dir/err"
  exit 1
}

timeout 120 "$wine" "$exe" </dev/null >"$dir/out" 2>"$dir/err"
status=$?
[ "$status" -eq 2 ] || fail "without --headless: exit code $status (expected 2)"
grep -q "start it with --headless" "$dir/err" || fail "without --headless: no hint at --headless"

parent_dir="$dir/Bjørk 日本"
mkdir -p "$parent_dir"
cp "$marker_exe" "$parent_dir/parent.exe"
parent=$("$wine" winepath -w "$parent_dir/parent.exe" 2>/dev/null | tr -d '\r')
[ -n "$parent" ] || fail "winepath gave no Windows path for $parent_dir"

# The requests come from a file: Wine gives a Unix pipe on standard input no Windows pipe semantics.
printf '%s\n' '{"id":1,"cmd":"do_update"}' '{"id":2,"cmd":"board_info"}' '{"id":3,"cmd":"no_such_command"}' \
  '{"id":4,"cmd":"close"}' >"$dir/in"
timeout 120 "$wine" "$exe" --headless --parent "$parent" <"$dir/in" >"$dir/out" 2>"$dir/err"
status=$?
[ "$status" -eq 0 ] || fail "exit code $status"
grep -qxF '{"id":1,"err":"Please Make Sure Tarvik Haptic Device Is Connected"}' "$dir/out" ||
  fail "do_update without a board"
grep -qxF '{"id":2,"err":"Please Connect Board"}' "$dir/out" || fail "board_info without a board"
grep -q '^{"id":3,"err":' "$dir/out" || fail "no error for an unknown command"
grep -qxF '{"id":4,"ok":null}' "$dir/out" || fail "close was not answered"
if grep -v -q -E '^\{"(id|event)":' "$dir/out"; then
  fail "standard output holds other lines"
fi
# The parent is started detached: give it time to run.
for _ in $(seq 1 200); do
  [ -f "$parent_dir/parent-ran" ] && break
  sleep 0.1
done
[ -f "$parent_dir/parent-ran" ] || fail "close did not start the parent program ($parent)"
windows_exe=$("$wine" winepath -w "$exe" 2>/dev/null | tr -d '\r')
[ -n "$windows_exe" ] || fail "winepath gave no Windows path for $exe"
odd_temp='C:\rt-odd-\uD800-temp'
timeout 120 "$wine" "$with_environment" "TMP=$odd_temp" "TEMP=$odd_temp" -- "$windows_exe" --headless \
  <"$dir/in" >"$dir/odd-out" 2>"$dir/odd-err"
status=$?
if [ "$status" -ne 3 ] ||
  ! grep -qF "tarvik-firmware-updater: lock file (C:\\rt-odd-"$'\xef\xbf\xbd'"-temp\\com.tarvik-firmware-updater.lock): " \
    "$dir/odd-err"; then
  cp "$dir/odd-err" "$dir/err"
  fail "with an odd temporary folder: exit code $status (expected 3 and the lock file's path)"
fi
echo "tarvik-firmware-updater.exe answered $(grep -c '"id":' "$dir/out") requests, started its parent and exited 0"
echo "with a temporary folder whose name is not valid Unicode, the updater named its lock file and exited 3"
