#!/usr/bin/env bash
# 設定 opens the settings dialog; OK applies what was typed at once (an
# opaque background and a text colour, seen in a pixel of text) and the
# values are saved at exit. The context menu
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
# From the first edit (文字表示時間) to 文字色: four fields on; to
# 背景の透明度: five more.
for i in $(seq 4); do xdotool key Tab; sleep 0.05; done
xdotool key ctrl+a type 00ff00
for i in $(seq 5); do xdotool key Tab; sleep 0.05; done
xdotool key ctrl+a type 0
xdotool key Return
wait_until 100 dialog_closed || fail "OK did not close the settings dialog"
expect_pixel 600 20 "255,0,0" "settings not applied"
# Text in the new colour: Enter in the input box before any connection
# shows "接続をしてから投稿してください" on the bottom line of the overlay
# (above the input box); the inside of its strokes is the text colour
# (outlined in black).
green_text() {
  import -window root "$WORK/shot.png"
  convert "$WORK/shot.png" -crop 632x40+4+316 +repage -fx 'g > 0.8 && r < 0.3 && b < 0.3' \
    -format '%[fx:int(mean*w*h+0.5)]' info: | awk '{exit !($1 >= 5)}'
}
green_text && fail "green text before any text was shown"
xdotool mousemove 300 200 click 1
sleep 0.5
xdotool type "x"
xdotool key Return
wait_until 100 green_text || fail "no text in the text colour 00ff00 on the bottom line"
xdotool key BackSpace
exit_by_menu 300 200
[ "$(config_value back_trans)" = 0 ] || fail "back_trans $(config_value back_trans)"
[ "$(config_value back_color)" = ff0000 ] || fail "back_color $(config_value back_color)"
[ "$(config_value text_color)" = 00ff00 ] || fail "text_color $(config_value text_color)"
echo "PASS"
