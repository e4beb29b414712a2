#!/usr/bin/env bash
# The dialogs are modal to the overlay, as on Windows: while the connect
# dialog (or a message box over it) is open, a right press on the overlay
# opens no menu (so neither 設定 nor 終了 can be chosen behind it) and only
# brings the dialog forward. The message box that refuses an unauthorised
# Connect shows the error icon.
. "$(dirname "$0")/lib.sh"
start_session
write_config window_x=0 window_y=0 window_w=900 window_h=500
start_at_connect_dialog
read -r dx dy dw dh < <(window_geometry "$(dialog_id)")
# Far from the dialog: a menu would open here and Up, Return choose 終了.
xdotool mousemove 40 40 sleep 0.1 click 3
sleep 0.6
xdotool key Up
sleep 0.1
xdotool key Return
sleep 0.5
kill -0 "$APP_PID" 2>/dev/null || fail "the menu opened under the connect dialog and 終了 ended the program"
# The keys went to the dialog instead: Return pressed Connect, which asks
# for authorisation first in a message box.
box_id() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Quillmere$' 2>/dev/null); do
    xwininfo -id "$id" | grep -q 'Depth: 32' || { echo "$id"; return 0; }
  done
  return 1
}
wait_until 200 box_id || fail "no message box after Connect"
sleep 0.3
read -r bx by bw bh < <(window_geometry "$(box_id)")
# The error icon: a red disc at the box's left.
import -window root "$WORK/box.png"
red=$(convert "$WORK/box.png" -crop "$((bw / 4))x${bh}+${bx}+${by}" +repage \
  -fx '(r > 0.6 && g < 0.35 && b < 0.35) ? 1 : 0' -format '%[fx:int(mean*w*h)]' info:)
[ "$red" -gt 200 ] || fail "no error icon in the message box ($red red pixels)"
# Under the box as well: still no menu.
xdotool mousemove 40 40 sleep 0.1 click 3
sleep 0.6
xdotool key Up
sleep 0.1
xdotool key Escape
sleep 0.5
kill -0 "$APP_PID" 2>/dev/null || fail "the program ended under the message box"
wait_until 100 sh -c '! xdotool search --onlyvisible --name "^Quillmere\$" 2>/dev/null | while read -r id; do xwininfo -id "$id" | grep -q "Depth: 32" || echo box; done | grep -q box' ||
  fail "Escape did not close the message box"
dialog_open || fail "the connect dialog closed with the box"
xdotool key Escape
wait_until 100 dialog_closed || fail "Escape did not close the connect dialog"
# With no dialog open the menu works again.
exit_by_menu 40 40
[ -n "${QM_E2E_SHOTS:-}" ] && cp "$WORK/box.png" "$QM_E2E_SHOTS/linux-message-box.png"
echo "PASS"
