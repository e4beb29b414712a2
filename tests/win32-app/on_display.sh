#!/usr/bin/env bash
# Runs a Windows test program under Wine on the X display that xvfb-run
# gave it, in a prefix of its own: Wine's desktop belongs to the first
# program of a prefix's session, and in the shared test prefix that may
# have been a program without a display.
# Usage: on_display.sh PREFIX PROGRAM [ARGS...]
set -uo pipefail
export WINEPREFIX=$1
shift
export WINEDEBUG=-all
bash "$(dirname "$0")/../../scripts/wine-prefix.sh" >&2 || exit 1
bash "$(dirname "$0")/../../scripts/wine-run.sh" "$@"
rc=$?
timeout 30 wineserver -k 2>/dev/null
exit $rc
