#!/usr/bin/env bash
# Windows stage: `rigtremor.exe --headless` under Wine answers its JSON lines on standard output and
# exits 0 at the end of its input. Then once more with a temporary folder whose name holds a lone
# surrogate (not valid Unicode; set through WITH_ENVIRONMENT_EXE): the log cannot be opened there, and
# the program runs on with its console log, which says so (its text conversions of the path once
# threw and ended the program).
#   headless_wine_test.sh WINE RIGTREMOR_EXE WITH_ENVIRONMENT_EXE
set -uo pipefail
wine=$1 exe=$2 with_environment=$3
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

windows_exe=$("$wine" winepath -w "$exe" 2>/dev/null | tr -d '\r')
[ -n "$windows_exe" ] || fail "winepath gave no Windows path for $exe"
odd_temp='C:\rt-odd-\uD800-temp'
timeout 120 "$wine" "$with_environment" "TMP=$odd_temp" "TEMP=$odd_temp" -- "$windows_exe" --headless \
  <"$dir/in" >"$dir/out" 2>"$dir/err"
status=$?
[ "$status" -eq 0 ] || fail "with an odd temporary folder: exit code $status"
grep -q '^{"id":1,"ok":' "$dir/out" || fail "with an odd temporary folder: no answer to get_app_state"
# U+FFFD stands for the lone surrogate.
grep -qF "rigtremor: no log file, logging to the console only: open log folder (C:\\rt-odd-"$'\xef\xbf\xbd'"-temp\\tarvik): " \
  "$dir/err" || fail "with an odd temporary folder: the console does not say why there is no log file"
echo "with a temporary folder whose name is not valid Unicode, rigtremor.exe ran on with its console log"
