#!/usr/bin/env bash
# Windows stage: `render-effects.exe` under Wine writes its WAV file into a folder whose name lies
# outside the ANSI code page (the name reaches it as a wide command line and is opened by its wide
# name), and refuses a missing recording with a clear error and no file.
#   render_wine_test.sh WINE RENDER_EFFECTS_EXE
set -uo pipefail
wine=$1 render=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
folder="$dir/Fahrten Überblick 赛道"
mkdir -p "$folder"

fail() {
  echo "FAILED: $*"
  echo "--- out"
  head -c 4000 "$dir/out"
  exit 1
}

"$wine" "$render" --scenario rpm-sweep --duration 0.5 --effects engine --layout headphones --format s16 \
  --out "$folder/engine.wav" </dev/null >"$dir/out" 2>&1 || fail "render-effects exited with $?"
wav="$folder/engine.wav"
[ -f "$wav" ] || fail "no WAV file under the non-ASCII folder"
[ "$(head -c 4 "$wav")" = "RIFF" ] || fail "the file is not a RIFF file"
# 16-bit stereo at 48 kHz for 0.75 s (the scenario and a silent quarter second): 44-byte header + data.
size=$(stat -c %s "$wav")
[ "$size" -eq $((44 + 36000 * 2 * 2)) ] || fail "WAV file of $size bytes"

"$wine" "$render" --recording "$folder/none.jsonl.gz" --out "$folder/none.wav" </dev/null >"$dir/out" 2>&1 &&
  fail "a missing recording was accepted"
grep -q "read recording (" "$dir/out" || fail "no clear error for a missing recording"
[ ! -e "$folder/none.wav" ] || fail "a WAV file was written for a missing recording"
echo "render-effects wrote $size bytes under a non-ASCII folder"
