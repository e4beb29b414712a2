#!/usr/bin/env bash
# Start-up opens the connect dialog over the overlay at the saved place with
# the highlight held; 終了 ends the program with status 0 and saves the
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
expect_pixel 150 400 "96,96,96" "no highlight while the dialog is open"
dismiss_connect_dialog
# The highlight fades out: the background is back at alpha 1.
expect_pixel 150 400 "127,127,127" "the highlight did not fade"
exit_by_menu 300 200
[ "$(config_value window_x)" = 100 ] || fail "window_x $(config_value window_x)"
[ "$(config_value window_w)" = 600 ] || fail "window_w $(config_value window_w)"
[ "$(stat -c %a "$CONFIG")" = 600 ] || fail "settings file mode $(stat -c %a "$CONFIG")"
# Without a display start-up fails: status 1, nothing saved.
set +e
env -u DISPLAY "$QUILLMERE" --config "$WORK/never.ini" >/dev/null 2>&1
status=$?
set -e
[ "$status" = 1 ] || fail "status $status without a display"
[ ! -e "$WORK/never.ini" ] || fail "settings written after a failed start"
echo "PASS"
