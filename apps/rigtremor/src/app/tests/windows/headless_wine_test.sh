#!/usr/bin/env bash
# Windows stage: `rigtremor.exe --headless` under Wine answers its JSON lines on standard output and
# exits 0 at the end of its input.
#   headless_wine_test.sh WINE RIGTREMOR_EXE
set -uo pipefail
wine=$1 exe=$2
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

# The requests come from a file: Wine gives a Unix pipe on standard input no Windows pipe semantics
# (PeekNamedPipe fails with "Request not supported"); a Windows parent's pipe is peeked as usual.
printf '%s\n' '{"id":1,"cmd":"get_app_state"}' '{"id":2,"cmd":"no_such_command"}' 'not json' >"$dir/in"
timeout 120 "$wine" "$exe" --headless <"$dir/in" >"$dir/out" 2>"$dir/err"
status=$?
[ "$status" -eq 0 ] || fail "exit code $status"
grep -q '^{"id":1,"ok":' "$dir/out" || fail "no answer to get_app_state"
grep -q '^{"id":2,"err":' "$dir/out" || fail "no error for an unknown command"
grep -q '^{"id":null,"err":' "$dir/out" || fail "no error for a line that is not JSON"
# Nothing but protocol lines on standard output.
if grep -v -q -E '^\{"(id|event)":' "$dir/out"; then
  fail "standard output holds other lines"
fi
echo "rigtremor.exe answered $(grep -c '"id":' "$dir/out") requests and exited 0"
