#!/usr/bin/env bash
# 設定 opens the settings dialog; OK applies what was typed at once (an
# opaque background here) and the value is saved at exit. The context menu
# holds the highlight while it is open.
. "$(dirname "$0")/lib.sh"
start_session
write_config window_x=0 window_y=0 window_w=640 window_h=360 back_color=ff0000 back_trans=100
start_app
dismiss_connect_dialog
expect_pixel 600 20 "128,127,127" "background not at alpha 1"
# The menu holds the highlight (alpha 63) while it is open.
xdotool mousemove 300 200 sleep 0.1 click 3
expect_pixel 600 20 "159,96,96" "no highlight under the menu"
xdotool key Escape
expect_pixel 600 20 "128,127,127" "highlight held after the menu"
menu_choose 300 200 1
wait_until 200 dialog_open || fail "no settings dialog"
sleep 0.3
# From the first edit (文字表示時間) to 背景の透明度: nine fields on.
for i in $(seq 9); do xdotool key Tab; sleep 0.05; done
xdotool key ctrl+a type 0
xdotool key Return
wait_until 100 dialog_closed || fail "OK did not close the settings dialog"
expect_pixel 600 20 "255,0,0" "settings not applied"
exit_by_menu 300 200
[ "$(config_value back_trans)" = 0 ] || fail "back_trans $(config_value back_trans)"
[ "$(config_value back_color)" = ff0000 ] || fail "back_color $(config_value back_color)"
echo "PASS"
