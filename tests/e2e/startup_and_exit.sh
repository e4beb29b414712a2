#!/usr/bin/env bash
# Start-up opens the connect dialog over the overlay at the saved place with
# the highlight held; 終了 ends the program with status 1 and saves the
# overlay's rectangle.
. "$(dirname "$0")/lib.sh"
start_session
write_config window_x=100 window_y=50 window_w=600 window_h=400
start_app
wait_until 200 dialog_open || fail "the connect dialog did not open by itself"
id=$(overlay_id)
[ "$(window_geometry "$id")" = "100 50 600 400" ] || fail "overlay at $(window_geometry "$id")"
xprop -id "$id" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE || fail "not always on top"
# Held highlight: the black background at alpha 63 over the grey backdrop.
wait_until 100 pixel_is 150 400 "96,96,96" || fail "no highlight while the dialog is open: $(pixel 150 400)"
xdotool key Escape
wait_until 100 dialog_closed || fail "Escape did not close the dialog"
# The highlight fades out: the background is back at alpha 1.
wait_until 100 pixel_is 150 400 "127,127,127" || fail "the highlight did not fade: $(pixel 150 400)"
menu_choose 300 200 -1
wait_app_exit
[ "$APP_STATUS" = 1 ] || fail "exit status $APP_STATUS"
[ "$(config_value window_x)" = 100 ] || fail "window_x $(config_value window_x)"
[ "$(config_value window_w)" = 600 ] || fail "window_w $(config_value window_w)"
[ "$(stat -c %a "$CONFIG")" = 600 ] || fail "settings file mode $(stat -c %a "$CONFIG")"
echo "PASS"
