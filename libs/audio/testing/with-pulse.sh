#!/usr/bin/env bash
# Runs one command against a private PulseAudio daemon that has the seat's null sink
# ("Tarvik! Haptic Core": 8 channels, float32le, 48 kHz), e.g. a Windows test under Wine, whose
# winepulse driver then lists the sink as a WASAPI endpoint. The command sees PULSE_SERVER,
# PULSE_COOKIE and RT_AUDIO_EXPECT_SEAT=1; its own HOME and the rest of its environment are kept.
# Everything started here is stopped by PID. Exit status: the command's, or 90 when the daemon
# could not be set up. RT_SEAT_CHANNEL_MAP, when set, gives the sink's channel positions in place of
# PulseAudio's usual 7.1 order; RT_SEAT_FORMAT its sample format in place of float32le (s32le: as
# the seat's own device offers it, which the onboarding's connection test asks for).
#   usage: with-pulse.sh COMMAND [ARGS...]
set -uo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/rt-pulse.XXXXXX") || exit 90
map=${RT_SEAT_CHANNEL_MAP:-front-left,front-right,rear-left,rear-right,front-center,lfe,side-left,side-right}
format=${RT_SEAT_FORMAT:-float32le}
socket=$dir/run/pulse/native
mkdir -m700 -p "$dir/run" "$dir/cfg" "$dir/home"
# The daemon and the pulse tools get a private runtime dir, config dir and HOME.
pulse_env=(env XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/cfg" HOME="$dir/home" PULSE_SERVER="unix:$socket")

daemon=""
keep_alive=""
cleanup() {
  if [ -n "$keep_alive" ]; then kill "$keep_alive" 2>/dev/null; wait "$keep_alive" 2>/dev/null; fi
  if [ -n "$daemon" ]; then kill "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null; fi
  rm -rf "$dir"
}
trap cleanup EXIT

fail() {
  echo "with-pulse: $1" >&2
  [ -f "$dir/pulse.log" ] && tail -n 20 "$dir/pulse.log" >&2
  exit 90
}

"${pulse_env[@]}" pulseaudio -n --daemonize=no --exit-idle-time=-1 --realtime=no --high-priority=no \
  --use-pid-file=no --log-target="file:$dir/pulse.log" \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$socket" >"$dir/pulse.out" 2>&1 &
daemon=$!

for _ in $(seq 300); do
  "${pulse_env[@]}" pactl info >/dev/null 2>&1 && break
  kill -0 "$daemon" 2>/dev/null || fail "pulseaudio exited at start"
  sleep 0.1
done
"${pulse_env[@]}" pactl info >/dev/null 2>&1 || fail "pulseaudio did not answer"

"${pulse_env[@]}" pactl load-module module-null-sink sink_name=seat_haptics format="$format" rate=48000 \
  channels=8 channel_map=$map "sink_properties=\"device.description='Tarvik! Haptic Core'\"" >/dev/null ||
  fail "cannot load the null sink"
"${pulse_env[@]}" pactl list short sinks | grep -q seat_haptics || fail "the null sink is missing"

# An idle null sink makes a new stream wait up to 2 s: keep it busy and restart its clock.
"${pulse_env[@]}" pacat -d seat_haptics --raw --format="$format" --rate=48000 --channels=8 --channel-map=$map \
  --latency-msec=10 /dev/zero >"$dir/keep-alive.out" 2>&1 &
keep_alive=$!
"${pulse_env[@]}" pactl suspend-sink seat_haptics 1
"${pulse_env[@]}" pactl suspend-sink seat_haptics 0

PULSE_SERVER="unix:$socket" PULSE_COOKIE="$dir/cookie" RT_AUDIO_EXPECT_SEAT=1 "$@"
status=$?
exit $status
