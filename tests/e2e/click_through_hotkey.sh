#!/usr/bin/env bash
# Click-through and its hotkey: an xterm lies under the overlay; a middle
# click (paste) on the overlay does not reach it, Ctrl+Alt+T makes the
# overlay let clicks through and the same click pastes into the xterm, the
# hotkey again takes the clicks back (a hotkey another client holds:
# hotkey_taken.sh).
. "$(dirname "$0")/lib.sh"
command -v xterm >/dev/null && command -v xclip >/dev/null || { echo "SKIP: no xterm or xclip"; exit 77; }
start_session
: >"$WORK/typed"
xterm -geometry 80x20+0+0 -e sh -c "stty -echo; cat >>'$WORK/typed'" >"$WORK/xterm.log" 2>&1 &
PIDS+=($!)
wait_until 200 sh -c 'xdotool search --class xterm | grep -q .' || fail "no xterm"
printf 'through the overlay\n' | xclip -selection primary -loops 0 &
PIDS+=($!)
sleep 0.3
write_config window_x=0 window_y=0 window_w=600 window_h=250 hotkey_clear=Ctrl+Alt+Q
start_app
dismiss_connect_dialog
sleep 0.3
pasted() { grep -c "through the overlay" "$WORK/typed" || true; }
xdotool mousemove 200 100 click 2
sleep 0.8
[ "$(pasted)" = 0 ] || fail "a click on the overlay reached the xterm"
xdotool key ctrl+alt+t
sleep 0.5
xdotool mousemove 200 100 click 2
wait_until 60 sh -c "grep -q 'through the overlay' '$WORK/typed'" || fail "the click did not land on the xterm beneath"
# The hotkey toggles it back: the overlay takes the clicks again.
xdotool key ctrl+alt+t
sleep 0.5
xdotool mousemove 210 110 click 2
sleep 0.8
[ "$(pasted)" = 1 ] || fail "after the second Ctrl+Alt+T the click still went through ($(pasted) pastes)"
kill -TERM "$APP_PID"
wait_app_exit
[ "$APP_STATUS" = 0 ] || fail "exit status $APP_STATUS"
[ "$(config_value hotkey_click_through)" = "Ctrl+Alt+T" ] || fail "hotkey_click_through $(config_value hotkey_click_through)"
echo "PASS"
