#!/usr/bin/env bash
# The tray icon, here in an XEmbed tray (trayer; there is no
# StatusNotifierWatcher in this session): it shows the idle icon, its menu
# holds the context menu's items and 枠を表示, which holds the highlight
# border until it is chosen again; while a dialog is open it opens no menu;
# 終了 from it ends the program.
. "$(dirname "$0")/lib.sh"
command -v trayer >/dev/null || { echo "SKIP: trayer is missing"; exit 77; }
start_session
start_xembed_tray
write_config window_x=0 window_y=100 window_w=640 window_h=360 back_color=ff0000 back_trans=100
start_app
dismiss_connect_dialog
wait_until 200 tray_icon || fail "no tray icon"
sleep 0.5
tray_centre
# Idle: the grey disc.
expect_pixel "$cx" "$cy" "112,112,112" "not the idle icon"
# tray_choose N: the icon's menu, the item N steps down (1 = 設定) or up.
tray_choose() {
  local steps=$1 key=Down
  xdotool mousemove "$cx" "$cy" sleep 0.1 click 1
  sleep 0.6
  if [ "$steps" -lt 0 ]; then key=Up; steps=$((-steps)); fi
  for ((i=0; i<steps; i++)); do xdotool key "$key"; sleep 0.05; done
  xdotool key Return
}
expect_pixel 600 120 "128,127,127" "background not at alpha 1"
tray_choose 4  # 枠を表示
expect_pixel 600 120 "159,96,96" "枠を表示 shows no highlight"
sleep 1.5
pixel_is 600 120 "159,96,96" || fail "the highlight faded while 枠を表示 holds it"
tray_choose 4  # 枠を表示 again
expect_pixel 600 120 "128,127,127" "the highlight stays after 枠を表示 again"
# 接続 from the tray opens the connect dialog; the icon then opens no menu
# (Up, Return would choose 終了): the keys go to the dialog, whose Connect
# asks for authorisation first.
tray_choose 2
wait_until 200 dialog_open || fail "接続 from the tray opened no connect dialog"
sleep 0.3
tray_choose -1
sleep 0.5
kill -0 "$APP_PID" 2>/dev/null || fail "the tray menu opened over the connect dialog and 終了 ended the program"
xdotool key Escape
sleep 0.3
xdotool key Escape
wait_until 100 dialog_closed || fail "the connect dialog did not close"
# 終了 from the tray: a normal end, status 0.
tray_choose -1
wait_app_exit
[ "$APP_STATUS" = 0 ] || fail "exit status $APP_STATUS"
echo "PASS"
