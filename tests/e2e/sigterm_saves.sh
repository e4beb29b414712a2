#!/usr/bin/env bash
# A drag on the overlay's body moves it; SIGTERM closes the program the way
# 終了 does, so the new place is saved.
. "$(dirname "$0")/lib.sh"
start_session
start_dragged_overlay
id=$(overlay_id)
[ "$(window_geometry "$id")" = "200 100 400 300" ] || fail "overlay at $(window_geometry "$id")"
# A press on the bottom-right border sizes it.
xdotool mousemove 597 397 sleep 0.2 mousedown 1 sleep 0.3 mousemove 590 390 sleep 0.2 \
  mousemove 500 350 sleep 0.3 mouseup 1
wait_until 100 sh -c "[ \"\$(xwininfo -id $id | awk '/Width:/{print \$NF}')\" != 400 ]" ||
  fail "the border press did not size the overlay"
read -r x y w h < <(window_geometry "$id")
end_by_sigterm
[ "$(config_value window_x)" = 200 ] || fail "window_x $(config_value window_x)"
[ "$(config_value window_y)" = 100 ] || fail "window_y $(config_value window_y)"
[ "$(config_value window_w)" = "$w" ] || fail "window_w $(config_value window_w), window $w"
[ "$(config_value window_h)" = "$h" ] || fail "window_h $(config_value window_h), window $h"
echo "PASS"
