#!/usr/bin/env bash
# Windows stage: `fakegame.exe acc` writes the game's pages into Windows file mappings under their
# real names; `telemetry-watch.exe`, another process in the same Wine prefix, detects the game and
# prints the car states it broadcasts.
#   shm_road_wine_test.sh WINE FAKEGAME_EXE TELEMETRY_WATCH_EXE
set -uo pipefail
wine=$1 fake=$2 watch=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

fail() {
  echo "FAILED: $*"
  for f in fake.out fake.err watch.err; do
    echo "--- $f"
    head -c 4000 "$dir/$f"
  done
  echo "--- watch.json (first lines)"
  head -n 5 "$dir/watch.json"
  exit 1
}

"$wine" "$fake" acc --hz 100 --seconds 6 </dev/null >"$dir/fake.out" 2>"$dir/fake.err" &
fake_pid=$!
"$wine" "$watch" --seconds 9 --json --log-level info </dev/null >"$dir/watch.json" 2>"$dir/watch.err" &
watch_pid=$!
wait "$fake_pid" || fail "fakegame exited with $?"
wait "$watch_pid" || fail "telemetry-watch exited with $?"

grep -q "Session detected: SessionInfo { game: AssettoCorsaCompetizione" "$dir/watch.err" ||
  fail "the game was not detected"
grep -q "session stop after " "$dir/watch.err" || fail "the session did not stop"
states=$(grep -c '^{"game":"ACC",' "$dir/watch.json")
[ "$states" -ge 10 ] || fail "only $states car states of the game"
# The fake game's steering angle, as the native road test reads it.
grep -q '"degrees":141.5' "$dir/watch.json" || fail "the car states do not carry the game's steering angle"
echo "telemetry-watch printed $states car states from fakegame's mappings"
