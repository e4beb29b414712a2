#!/usr/bin/env bash
# Runs a Windows program under Wine for the tests: its own prefix, no debug
# noise, no crash dialog, a time limit, and CR LF turned into LF so that test
# runners read the output. The output goes through a file, not a pipe: a
# wineserver started by this call would otherwise hold the pipe open.
set -uo pipefail
export WINEPREFIX="${WINEPREFIX:-$HOME/.cache/quillmere/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# The prefix is made (or brought up to date) once; the script returns at
# once when it is current.
"$(dirname "$0")/wine-prefix.sh" >&2 || exit 1
out=$(mktemp)
trap 'rm -f "$out"' EXIT
timeout -k 5 "${QM_WINE_TIMEOUT:-300}" wine "$@" >"$out" 2>&1 </dev/null
rc=$?
tr -d '\r' <"$out"
exit $rc
