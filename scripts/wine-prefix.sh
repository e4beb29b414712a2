#!/usr/bin/env bash
# Makes the Wine prefix that the Windows tests run in: booted once, the
# crash dialog off, the Japanese Windows faces mapped to installed ones of
# the same kind: the proportional "MS UI Gothic" and "MS PGothic" to
# IPAPGothic, the fixed-width "MS Gothic" to IPAGothic (fonts-ipafont-gothic).
set -euo pipefail
export WINEPREFIX="${WINEPREFIX:-$HOME/.cache/quillmere/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
mkdir -p "$WINEPREFIX"
lock="$WINEPREFIX.lock"
exec 9>"$lock"
flock 9
# The marker holds the prefix's version: an older prefix gets the settings
# that came since.
version=2
if [ "$(cat "$WINEPREFIX/.quillmere-ready" 2>/dev/null)" = "$version" ]; then
  exit 0
fi
if [ ! -f "$WINEPREFIX/.quillmere-ready" ]; then
  timeout 180 wineboot -i >/dev/null 2>&1 || true
fi
timeout 60 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
for face in 'MS UI Gothic' 'MS PGothic'; do
  timeout 60 wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d IPAPGothic /f >/dev/null 2>&1
done
timeout 60 wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'MS Gothic' /d IPAGothic /f >/dev/null 2>&1
timeout 60 wineserver -w || true
echo "$version" >"$WINEPREFIX/.quillmere-ready"
