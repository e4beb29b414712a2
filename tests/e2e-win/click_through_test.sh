#!/usr/bin/env bash
# Click-through of quillmere.exe under Wine, on a private X display with
# openbox and xcompmgr: a window of qm_click_probe (a Windows program of
# the same Wine session) lies beneath the overlay, whose background is
# half opaque. A left click on the overlay does not reach the probe;
# Ctrl+Alt+T turns click-through on and the same click lands on the probe;
# Ctrl+Alt+T again takes the clicks back.
#
# What Wine does with the overlay's WS_EX_LAYERED | WS_EX_TRANSPARENT: its
# X driver gives the overlay's X window no input shape of its own (nor, for
# this per-pixel-alpha surface on a 32-bit visual, a bounding shape:
# xwininfo -shape shows none), so the X server sends every press over the
# overlay to Wine, whatever the style. Wine's server then chooses the
# window for the message by the point, passing over layered transparent
# windows: the press goes to the Windows window beneath (the probe here).
# An X client beneath (an xterm, say) gets no press at all, click-through
# on or off: no Win32 call reaches the X input shape (a window region
# becomes the bounding shape, which would hide the overlay's text too, and
# WM_NCHITTEST's HTTRANSPARENT passes a click only to windows of the same
# thread). On Windows the same style lets the click through to any window.
# Usage: click_through_test.sh SOURCE_DIR EXE PROBE
# Exits 77 (skipped) when a program or a tool is missing.
set -uo pipefail
export LC_ALL=C

SOURCE_DIR=$1
EXE=$2
PROBE=$3
HERE=$(cd "$(dirname "$0")" && pwd)

if [ ! -f "$EXE" ]; then echo "SKIP: $EXE is not built"; exit 77; fi
if [ ! -f "$PROBE" ]; then echo "SKIP: $PROBE is not built"; exit 77; fi
for tool in Xvfb openbox xcompmgr xdotool import convert wine; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qm-e2e-click.XXXXXX")
APP_PID=
PROBE_PID=
cleanup() {
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null
  [ -n "$PROBE_PID" ] && kill "$PROBE_PID" 2>/dev/null
  stop_wine
  stop_x
  if [ "${QM_E2E_KEEP:-0}" = 1 ]; then echo "work folder kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
# shellcheck source=session.sh
source "$HERE/session.sh"

start_x
make_prefix "$WORK/prefix"
mkdir -p "$WORK/app"
cp "$EXE" "$WORK/app/quillmere.exe"
cp "$PROBE" "$WORK/app/qm_click_probe.exe"
printf '[config]\r\nback_color=000000\r\nback_trans=50\r\nwindow_x=100\r\nwindow_y=80\r\nwindow_w=800\r\nwindow_h=300\r\n' \
  >"$WORK/app/quillmere.ini"

# The probe first: the overlay, always on top, comes over it.
(cd "$WORK/app" && timeout -k 5 150 wine qm_click_probe.exe 200 130 500 200 >"$WORK/probe.out" 2>"$WORK/probe.err") &
PROBE_PID=$!
for _ in $(seq 300); do grep -q ready "$WORK/probe.out" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$WORK/probe.out" || fail "the probe did not start: $(cat "$WORK/probe.err")"
clicks() { grep -c '^click' "$WORK/probe.out" || true; }

(cd "$WORK/app" && timeout -k 5 150 wine quillmere.exe >"$WORK/app.log" 2>&1; echo $? >"$WORK/app-rc") &
APP_PID=$!
connect=$(wait_window 'Quillmere < version0.32 >' 30) || fail "no connect dialog at start-up"
focus_window "$connect"
xdotool key Escape
wait_window_gone 'Quillmere < version0.32 >' 20 || fail "the connect dialog stayed"
wait_window '^Quillmere$' 10 >/dev/null || fail "no overlay"
sleep 1

# A click on the overlay's body (over the probe): the overlay takes it,
# and with it the keyboard, so that Wine sees the hotkey.
xdotool mousemove 450 230 click 1
sleep 1
[ "$(clicks)" = 0 ] || fail "a click on the overlay reached the window beneath"
xdotool key ctrl+alt+t
sleep 0.8
xdotool mousemove 460 240 click 1
for _ in $(seq 50); do [ "$(clicks)" -ge 1 ] && break; sleep 0.1; done
[ "$(clicks)" = 1 ] || fail "with click-through on, the click did not land on the window beneath ($(clicks) clicks)"
log "click-through on: the probe got $(grep '^click' "$WORK/probe.out" | tail -1)"
# The probe has the keyboard now; the hotkey is Wine's, whichever of its
# windows has it.
xdotool key ctrl+alt+t
sleep 0.8
xdotool mousemove 470 250 click 1
sleep 1
[ "$(clicks)" = 1 ] || fail "after the second Ctrl+Alt+T the click still went through ($(clicks) clicks)"
log "click-through off again: the overlay takes the clicks"
echo "PASS"
