#!/usr/bin/env bash
# The X session ends under the running program: it ends too, and the place
# it was moved to is saved.
. "$(dirname "$0")/lib.sh"
start_session
start_dragged_overlay
id=$(overlay_id)
kill -TERM "${PIDS[0]}"  # the X server
wait_app_exit
[ "$(config_value window_x)" = 200 ] || fail "window_x $(config_value window_x)"
[ "$(config_value window_y)" = 100 ] || fail "window_y $(config_value window_y)"
echo "PASS"
