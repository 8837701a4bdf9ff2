#!/usr/bin/env bash
# Windows stage: `board-probe.exe` under Wine, where no board is attached: the SetupAPI/hid.dll
# transport finds none, and the program says so and exits with 1 (no crash, no hang).
#   probe_wine_test.sh WINE BOARD_PROBE_EXE
set -uo pipefail
wine=$1 probe=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT

"$wine" "$probe" --help </dev/null >"$out" 2>&1
status=$?
[ "$status" -eq 0 ] && grep -q "usage: board-probe" "$out" || { echo "FAILED: --help gave $status"; cat "$out"; exit 1; }

"$wine" "$probe" </dev/null >"$out" 2>&1
status=$?
if [ "$status" -ne 1 ] || ! grep -q "board-probe: open board (1FC9:832B): " "$out"; then
  echo "FAILED: without a board board-probe exited with $status"
  cat "$out"
  exit 1
fi
echo "board-probe without a board: $(head -n 1 "$out")"
