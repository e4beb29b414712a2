#!/usr/bin/env bash
# Makes the Wine prefix that the Windows tests run in: booted once, the
# crash dialog off, "MS UI Gothic" mapped to a Japanese font.
set -euo pipefail
export WINEPREFIX="${WINEPREFIX:-$HOME/.cache/quillmere/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
mkdir -p "$WINEPREFIX"
lock="$WINEPREFIX.lock"
exec 9>"$lock"
flock 9
if [ -f "$WINEPREFIX/.quillmere-ready" ]; then
  exit 0
fi
timeout 180 wineboot -i >/dev/null 2>&1 || true
timeout 60 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
timeout 60 wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'MS UI Gothic' /d IPAGothic /f >/dev/null 2>&1
timeout 60 wineserver -w || true
touch "$WINEPREFIX/.quillmere-ready"
