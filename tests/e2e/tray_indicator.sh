#!/usr/bin/env bash
# The tray icon as a StatusNotifierItem: on a session bus of the test's own
# with a StatusNotifierWatcher (tests/sni-watcher), the program registers
# an item through libayatana-appindicator whose icon is the idle one, whose
# title is the connection's state and whose menu is the tray menu; 枠を表示
# clicked there holds the highlight until clicked again; while a dialog is
# open the menu's items are disabled.
. "$(dirname "$0")/lib.sh"
command -v dbus-daemon >/dev/null || { echo "SKIP: dbus-daemon is missing"; exit 77; }
[ -x "${QM_SNI_WATCHER:-}" ] || { echo "SKIP: no watcher"; exit 77; }
start_session
dbus-daemon --session --nofork --print-address=5 5>"$WORK/bus" >"$WORK/dbus.log" 2>&1 &
PIDS+=($!)
wait_until 200 test -s "$WORK/bus" || fail "no session bus"
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$WORK/bus")
mkfifo "$WORK/watcher-in"
"$QM_SNI_WATCHER" <"$WORK/watcher-in" >"$WORK/watcher.log" 2>&1 &
PIDS+=($!)
exec 7>"$WORK/watcher-in"
wait_until 200 grep -q "^watching" "$WORK/watcher.log" || fail "the watcher did not start"
write_config window_x=0 window_y=100 window_w=640 window_h=360 back_color=ff0000 back_trans=100
start_app
wait_until 200 dialog_open || fail "no connect dialog"
wait_until 200 grep -q "^registered" "$WORK/watcher.log" || fail "no item registered: $(cat "$WORK/watcher.log")"
wait_until 200 grep -q "^icon quillmere-idle$" "$WORK/watcher.log" || fail "not the idle icon: $(cat "$WORK/watcher.log")"
wait_until 200 grep -q "^title Quillmere: not connected$" "$WORK/watcher.log" || fail "no state title: $(cat "$WORK/watcher.log")"
# The connect dialog is open: the items are disabled.
wait_until 200 grep -q "^menu 設定(off)|-|接続(off)|-|追従ウィンドウ指定(off)|枠を表示(off)|クリックスルー(off)|モデレーション(off)|-|終了(off)$" "$WORK/watcher.log" ||
  fail "the menu is not disabled under the dialog: $(grep '^menu' "$WORK/watcher.log" | tail -n1)"
xdotool key Escape
wait_until 100 dialog_closed || fail "Escape did not close the connect dialog"
wait_until 200 grep -q "^menu 設定|-|接続|-|追従ウィンドウ指定|枠を表示|クリックスルー|モデレーション|-|終了$" "$WORK/watcher.log" ||
  fail "not the tray menu: $(grep '^menu' "$WORK/watcher.log" | tail -n1)"
expect_pixel 600 120 "128,127,127" "background not at alpha 1"
echo "click 枠を表示" >&7
expect_pixel 600 120 "159,96,96" "枠を表示 shows no highlight"
wait_until 200 grep -q "^menu 設定|-|接続|-|追従ウィンドウ指定|枠を表示(on)|クリックスルー|モデレーション|-|終了$" "$WORK/watcher.log" ||
  fail "枠を表示 is not checked: $(grep '^menu' "$WORK/watcher.log" | tail -n1)"
sleep 1.5
pixel_is 600 120 "159,96,96" || fail "the highlight faded while 枠を表示 holds it"
echo "click 枠を表示" >&7
expect_pixel 600 120 "128,127,127" "the highlight stays after 枠を表示 again"
echo "click 終了" >&7
wait_app_exit
[ "$APP_STATUS" = 0 ] || fail "exit status $APP_STATUS"
exec 7>&-
echo "PASS"
