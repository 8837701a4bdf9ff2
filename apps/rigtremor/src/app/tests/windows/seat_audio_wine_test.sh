#!/usr/bin/env bash
# Windows stage, run by libs/audio/testing/with-pulse.sh (a private PulseAudio daemon holding the
# seat's eight-channel null sink "Tarvik! Haptic Core"): `rigtremor.exe --headless` under Wine finds
# the seat by its device name through winepulse, `fakegame.exe acc` in the same Wine prefix drives
# it, and the sink's monitor shows the game's vibration on the channels its effects are routed to
# (0-3, as in the Linux run) and nothing on the others. Then the end of standard input ends the
# program, promptly.
# The sink's channels must be in Windows speaker order (RT_SEAT_CHANNEL_MAP): a Windows device's
# channel k is the program's channel k, whereas winepulse matches channels by position, so against
# PulseAudio's usual 7.1 order the program's channels 2-5 would land on the sink's 4, 5, 2, 3.
#   seat_audio_wine_test.sh WINE RIGTREMOR_EXE FAKEGAME_EXE
set -uo pipefail
wine=$1 exe=$2 game=$3
dir=$(mktemp -d)
app="" feeder="" recorder="" fake=""
cleanup() {
  for pid in $recorder $fake $feeder $app; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$dir"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*"
  echo "--- standard output"
  head -c 3000 "$dir/out"
  echo "--- standard error"
  grep -v -E 'polling loop|attempting to connect|no data being sent' "$dir/err" | tail -c 5000
  echo "--- fakegame"
  head -c 1000 "$dir/game.err"
  exit 1
}

# Waits up to $1 seconds for `grep -q $2 $3`.
wait_for() {
  local limit=$1 pattern=$2 file=$3
  for _ in $(seq $((limit * 10))); do
    grep -q -- "$pattern" "$file" && return 0
    sleep 0.1
  done
  return 1
}

[ -n "${PULSE_SERVER:-}" ] || fail "no private PulseAudio daemon (run through with-pulse.sh)"
map=${RT_SEAT_CHANNEL_MAP:-}
[ "$map" = front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right ] ||
  fail "the sink's channels are not in Windows speaker order (RT_SEAT_CHANNEL_MAP: '$map')"
prefix="rt-wine-seat-$$-"

# Standard input is a pipe that stays open until the game has been heard, then closes: the end of
# input is how the program is told to stop.
mkfifo "$dir/in"
sleep 300 >"$dir/in" &
feeder=$!
RIGTREMOR_LOG=info "$wine" "$exe" --headless --car-state-every 0 --shm-prefix "$prefix" \
  <"$dir/in" >"$dir/out" 2>"$dir/err" &
app=$!
wait_for 60 '"setup":true' "$dir/out" || fail "the program was not set up within 60 s"
wait_for 30 'Profile set: Ok' "$dir/err" || fail "the effect set was not applied"
grep -q "Found seat: Morsani 8 Channel Seat. Seat configuration: \[Channels: 8\]" "$dir/err" ||
  fail "the seat device was not chosen"

parec -d seat_haptics.monitor --raw --format=float32le --rate=48000 --channels=8 --channel-map=$map \
  --no-remap --no-remix --latency-msec=20 "$dir/seat.raw" 2>"$dir/parec.err" &
recorder=$!
"$wine" "$game" acc --hz 100 --seconds 20 --shm-prefix "$prefix" </dev/null >"$dir/game.out" 2>"$dir/game.err" &
fake=$!
wait_for 30 "Load internal effect set for: Assetto Corsa Competizione" "$dir/err" ||
  fail "the game was not detected"
sleep 3
kill -INT "$recorder"
wait "$recorder"
recorder=""

# The end of input: the program must stop its stream and exit 0, well within the time limit.
kill "$feeder"
wait "$feeder" 2>/dev/null
feeder=""
start=$(date +%s)
for _ in $(seq 300); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app" 2>/dev/null; then
  fail "the program did not exit within 30 s of the end of its input"
fi
wait "$app"
status=$?
app=""
[ "$status" -eq 0 ] || fail "exit code $status"
echo "rigtremor.exe exited $(($(date +%s) - start)) s after the end of its input"

# Per-channel RMS of the capture (it starts with some silence: the game is detected after it starts).
levels=$(python3 - "$dir/seat.raw" <<'EOF'
import array, math, sys
raw = open(sys.argv[1], "rb").read()
samples = array.array("f")
samples.frombytes(raw[: len(raw) // 32 * 32])
frames = len(samples) // 8
print(frames, *("%.6f" % math.sqrt(sum(x * x for x in samples[c::8]) / max(frames, 1)) for c in range(8)))
EOF
) || fail "cannot read the capture"
read -r frames c0 c1 c2 c3 c4 c5 c6 c7 <<<"$levels"
echo "captured $frames frames; RMS of channels 0-7: $c0 $c1 $c2 $c3 $c4 $c5 $c6 $c7"
[ "$frames" -ge 48000 ] || fail "less than a second captured"
louder() { python3 -c "import sys; sys.exit(0 if float('$1') > float('$2') else 1)"; }
for level in "$c0" "$c3"; do
  louder "$level" 0.02 || fail "a channel of the effects is silent (RMS $level)"
done
for level in "$c4" "$c7"; do
  louder 0.0001 "$level" || fail "a channel without effects sounds (RMS $level)"
done
kill "$fake" 2>/dev/null
wait "$fake" 2>/dev/null
fake=""
echo "the seat device played the game on channels 0-3 and nothing on 4-7"
