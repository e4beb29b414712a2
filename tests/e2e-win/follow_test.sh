#!/usr/bin/env bash
# Whole-program test of follow mode of quillmere.exe under Wine, on a
# private X display with openbox and xcompmgr: started with a saved place
# on no monitor, the overlay comes up at 0, 0 with 960 x 540; it is told to
# follow a Wine notepad window, lies over it, goes along when the window is
# moved and resized, and stays put once follow mode is ended.
# Usage: follow_test.sh SOURCE_DIR EXE
# Exits 77 (skipped) when the executable or a tool is missing.
set -uo pipefail
# shellcheck source=session.sh
source "$(dirname "$0")/session.sh"

SOURCE_DIR=$1 EXE=$2
begin_work follow program:"$EXE" tool:Xvfb tool:openbox tool:xcompmgr tool:xdotool tool:import \
  tool:convert tool:wine

start_x
make_prefix "$WORK/prefix"
mkdir -p "$WORK/app"
cp "$EXE" "$WORK/app/quillmere.exe"
# A saved place on no monitor (a monitor that was removed): the overlay
# starts at 0, 0 with 960 x 540.
printf '[config]\r\nback_trans=50\r\nwindow_x=-30000\r\nwindow_y=-30000\r\nwindow_w=400\r\nwindow_h=200\r\n' >"$WORK/app/quillmere.ini"

# The window to follow.
(timeout -k 5 120 wine notepad >"$WORK/notepad.log" 2>&1) &
notepad=$(wait_window 'Notepad' 30) || fail "no notepad window"
# Below the overlay, which will cover 0, 0 .. 960, 540.
xdotool windowsize --sync "$notepad" 500 200
xdotool windowmove --sync "$notepad" 650 570
sleep 0.5

(cd "$WORK/app" && timeout -k 5 120 wine quillmere.exe >"$WORK/app.log" 2>&1; echo $? >"$WORK/app-rc") &
APP_PID=$!
connect=$(wait_window 'Quillmere < version0.32 >' 30) || fail "no connect dialog at start-up"
focus_window "$connect"
xdotool key Escape
wait_window_gone 'Quillmere < version0.32 >' 20 || fail "the connect dialog stayed"
overlay=$(wait_window '^Quillmere$' 10) || fail "no overlay"
# Wine may replace the overlay's X window (a layered window that changes
# size): each reading looks the window up again.
overlay_geometry() {
  local id
  id=$(xdotool search --onlyvisible --name '^Quillmere$' 2>/dev/null | tail -1)
  window_geometry "${id:-$overlay}"
}
read -r ox oy ow oh <<<"$(overlay_geometry)"
log "overlay at $ox,$oy ${ow}x$oh"
[ "$ox $oy $ow $oh" = "0 0 960 540" ] || fail "a place on no monitor gave $ox,$oy ${ow}x$oh (want 0,0 960x540)"

# Lies over the window clicked (the control under the cursor, inside the
# notepad window).
inside() {
  read -r ox oy ow oh <<<"$(overlay_geometry)"
  read -r nx ny nw nh <<<"$(window_geometry "$notepad")"
  # (xdotool measures the notepad window inside its frame; a few pixels of
  # slack cover the difference.)
  [ "$ox" -ge $((nx - 8)) ] && [ "$oy" -ge $((ny - 8)) ] &&
    [ $((ox + ow)) -le $((nx + nw + 8)) ] && [ $((oy + oh)) -le $((ny + nh + 8)) ] && [ "$ow" -gt 300 ] && [ "$ow" -lt 960 ]
}

# The menu item 追従ウィンドウ指定 (right click on the overlay, the third
# item).
follow_item() {
  read -r ox oy ow oh <<<"$(overlay_geometry)"
  choose_menu $((ox + ow / 2)) $((oy + oh / 2)) Down Down Down Return || fail "no context menu"
  sleep 1
}

# 追従ウィンドウ指定, then a click on notepad. A keystroke lost while the
# menu was still opening leaves the overlay where it was: try again.
for attempt in 1 2 3; do
  follow_item
  read -r nx ny nw nh <<<"$(window_geometry "$notepad")"
  xdotool mousemove $((nx + nw / 2)) $((ny + nh / 2)) click 1
  for _ in $(seq 200); do inside && break; sleep 0.1; done
  inside && break
  log "attempt $attempt: not following yet"
  # Back to the overlay, in case the choice is still open.
  xdotool key Escape
done
inside || fail "overlay $ox,$oy ${ow}x$oh is not over notepad $nx,$ny ${nw}x$nh"
log "following: overlay $ox,$oy ${ow}x$oh over notepad $nx,$ny ${nw}x$nh"
shot following
first_dx=$((ox - nx)) first_dy=$((oy - ny)) first_dw=$((nw - ow)) first_dh=$((nh - oh))

# The window moves and grows: the overlay goes along.
xdotool windowmove --sync "$notepad" 300 250
xdotool windowsize --sync "$notepad" 600 400
along() {
  read -r ox oy ow oh <<<"$(overlay_geometry)"
  read -r nx ny nw nh <<<"$(window_geometry "$notepad")"
  [ $((ox - nx)) = "$first_dx" ] && [ $((oy - ny)) = "$first_dy" ] &&
    [ $((nw - ow)) = "$first_dw" ] && [ $((nh - oh)) = "$first_dh" ]
}
for _ in $(seq 200); do along && break; sleep 0.1; done
if ! along; then
  for id in $(xdotool search --name 'Quillmere' 2>/dev/null); do
    echo "window $id \"$(xdotool getwindowname "$id")\": $(window_geometry "$id")" >&2
  done
fi
along || fail "overlay $ox,$oy ${ow}x$oh did not follow notepad to $nx,$ny ${nw}x$nh"
log "followed to $ox,$oy ${ow}x$oh"
shot followed

# 追従ウィンドウ指定 again ends follow mode: the overlay stays put.
follow_item
xdotool windowmove --sync "$notepad" 100 100
sleep 1
read -r sx sy _ _ <<<"$(overlay_geometry)"
[ "$sx" = "$ox" ] && [ "$sy" = "$oy" ] || fail "the overlay moved to $sx,$sy after follow mode ended"
log "follow mode ended: the overlay stays at $sx,$sy"

# 終了
choose_menu $((ox + ow / 2)) $((oy + oh / 2)) Up Return || fail "no context menu"
for _ in $(seq 200); do [ -s "$WORK/app-rc" ] && break; sleep 0.1; done
APP_PID=
[ "$(cat "$WORK/app-rc" 2>/dev/null)" = 1 ] || fail "exit code $(cat "$WORK/app-rc" 2>/dev/null) (want 1)"
x=$(sed -n 's/^window_x=//p' "$WORK/app/quillmere.ini" | tr -d '\r')
[ "$x" = "$ox" ] || fail "window_x $x saved, the overlay stood at $ox"
echo "PASS"
