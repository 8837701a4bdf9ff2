#!/bin/sh
# Runs a cross-built build tool under Wine: wine-build-tool.sh PREFIX WINE PROGRAM [ARGS...]
# The prefix is booted first with its output detached: Wine's service processes outlive the tool and
# would otherwise hold the build's output pipe open.
set -e
WINEPREFIX=$1
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
wine=$2
shift 2
mkdir -p "$WINEPREFIX"
"$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
exec "$wine" "$@"
