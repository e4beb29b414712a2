#!/usr/bin/env bash
# Whole-program test of quillmere.exe under Wine, on a private X display
# with openbox, xcompmgr and an XEmbed tray (trayer), against
# quillmere-service on localhost:
#   1. the tray icon is docked, showing the idle state; while the connect
#      dialog is open it opens no menu; then its 枠を表示 holds the
#      highlight border until chosen again;
#   2. 接続 from the tray; 認証 with no browser for web addresses
#      (ShellExecuteA fails): the address is on standard error and a box
#      titled 認証 shows it selected, with コピー putting it on the
#      clipboard; the PIN dialog follows and the authorisation succeeds;
#   3. 終了 from the tray ends the program.
# Usage: ui_test.sh SOURCE_DIR EXE SERVICE
# Exits 77 (skipped) when the executable, the service or a tool is missing.
set -uo pipefail
# shellcheck source=session.sh
source "$(dirname "$0")/session.sh"

SOURCE_DIR=$1 EXE=$2 SERVICE=$3
begin_work win-ui program:"$EXE" host:"$SERVICE" tool:Xvfb tool:openbox tool:xcompmgr tool:xdotool \
  tool:import tool:convert tool:wine tool:trayer tool:xclip

start_service_with_post "MMMMMMMM WWWWWWWW #quillmere" e2e
start_x
trayer --edge top --align right --widthtype pixel --width 100 --height 28 --transparent false \
  >"$WORK/trayer.log" 2>&1 &
TRAYER_PID=$!
make_prefix "$WORK/prefix"
trust_certificate "$CA_FILE"
# No program for web addresses: ShellExecuteA answers SE_ERR_NOASSOC.
for key in 'HKCR\https' 'HKCR\http' 'HKLM\Software\Classes\https' 'HKLM\Software\Classes\http'; do
  timeout 60 wine reg delete "$key" /f >/dev/null 2>&1
done
printf '[config]\r\nback_color=ff0000\r\nback_trans=100\r\nwindow_x=0\r\nwindow_y=100\r\nwindow_w=640\r\nwindow_h=360\r\n' \
  >"$WORK/app/quillmere.ini"
cp "$EXE" "$WORK/app/quillmere.exe"
(cd "$WORK/app" && timeout -k 5 180 wine quillmere.exe >"$WORK/app.log" 2>&1; echo $? >"$WORK/app-rc") &
APP_PID=$!
connect=$(wait_window 'Quillmere < version0.32 >' 30) || fail "no connect dialog at start-up"
overlay=$(wait_window '^Quillmere$' 5) || fail "no overlay window"

# ---- 1. the tray icon ----------------------------------------------------
# The icon is the grey disc in the tray at the screen's top right.
PANEL_X=1180 PANEL_W=100
icon_x=-1
for _ in $(seq 100); do
  shot tray
  icon_x=$(colour_centre_x tray $PANEL_X 0 $PANEL_W 28 '#707070')
  [ "$icon_x" -ge 0 ] && break
  sleep 0.2
done
[ "$icon_x" -ge 0 ] || fail "no idle tray icon"
icon_x=$((PANEL_X + icon_x)) icon_y=14
log "tray icon at $icon_x,$icon_y"
# pixel_of X Y: "r,g,b" of the screen.
pixel_of() {
  import -window root "$WORK/pixel.png"
  convert "$WORK/pixel.png" -crop "1x1+$1+$2" -depth 8 txt:- |
    sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1,\2,\3/p' | head -n1
}
windows() { xdotool search --onlyvisible --class quillmere 2>/dev/null | wc -l; }
# While the connect dialog is open the icon opens no menu.
before=$(windows)
xdotool mousemove "$icon_x" "$icon_y" click 1
sleep 1
[ "$(windows)" = "$before" ] || fail "the tray menu opened over the connect dialog"
focus_window "$connect"
xdotool key Escape
wait_window_gone 'Quillmere < version0.32 >' 20 || fail "the connect dialog stayed"
sleep 0.5
# tray_choose KEYS...: the icon's menu, then the keys that choose an item.
tray_choose() {
  local n
  for _attempt in 1 2 3; do
    n=$(windows)
    xdotool mousemove "$icon_x" "$icon_y" click 1
    for _ in $(seq 30); do
      if [ "$(windows)" -gt "$n" ]; then
        sleep 0.2
        xdotool key --delay 120 "$@"
        return 0
      fi
      sleep 0.1
    done
  done
  return 1
}
base=$(pixel_of 600 120)
tray_choose Down Down Down Down Return || fail "no tray menu"  # 枠を表示
sleep 0.8
held=$(pixel_of 600 120)
[ "$held" != "$base" ] || fail "枠を表示 shows no highlight ($held)"
sleep 1.5
[ "$(pixel_of 600 120)" = "$held" ] || fail "the highlight faded while 枠を表示 holds it"
tray_choose Down Down Down Down Return || fail "no tray menu"  # 枠を表示 again
sleep 1.2
[ "$(pixel_of 600 120)" = "$base" ] || fail "the highlight stays after 枠を表示 again"
log "枠を表示: $base, held $held"

# ---- 2. 認証 with no browser ------------------------------------------------
tray_choose Down Down Return || fail "no tray menu"  # 接続
connect=$(wait_window 'Quillmere < version0.32 >' 20) || fail "接続 from the tray opened no dialog"
focus_window "$connect"
xdotool type --delay 50 '#quillmere'
xdotool key --delay 150 Tab Tab Tab Tab space
# The failure is said on standard error just before the box opens (the
# exchange's progress window, of the same title, has closed by then).
for _ in $(seq 150); do grep -q "could not be opened" "$WORK/app.log" && break; sleep 0.2; done
grep -q "could not be opened" "$WORK/app.log" || fail "the opener's failure is not said on standard error"
box=
for _ in $(seq 150); do box=$(titled '認証') && break; sleep 0.2; done
[ -n "$box" ] || fail "no box with the address"
url=$(grep -o 'https://localhost:[0-9]*/oauth/authorize?oauth_token=[A-Za-z0-9]*' "$WORK/app.log" | head -n1)
[ -n "$url" ] || fail "the address is not on standard error"
shot address-box
focus_window "$box"
printf 'other' | xclip -selection clipboard
# From the selected address, Tab reaches コピー.
xdotool key --delay 150 Tab space
for _ in $(seq 50); do
  [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$url" ] && break
  sleep 0.1
done
[ "$(xclip -o -selection clipboard 2>/dev/null)" = "$url" ] ||
  fail "コピー put '$(xclip -o -selection clipboard 2>/dev/null)' on the clipboard, not $url"
xdotool key --delay 150 Tab space  # OK
auth=$(wait_other_window '^Quillmere$' 30 "$overlay") || fail "no PIN dialog after the box"
for _ in $(seq 100); do [ -s "$WORK/pin" ] && break; sleep 0.1; done
focus_window "$auth"
xdotool type --delay 50 "$(tail -1 "$WORK/pin")"
xdotool key Return
for _ in $(seq 200); do grep -q "access token issued" "$WORK/service.log" && break; sleep 0.1; done
grep -q "access token issued" "$WORK/service.log" || fail "not authorised"
connect=$(wait_window 'Quillmere < version0.32 >' 20) || fail "the connect dialog did not come back"
focus_window "$connect"
xdotool key Escape
wait_window_gone 'Quillmere < version0.32 >' 20 || fail "the connect dialog stayed"
sleep 0.5

# ---- 3. 終了 from the tray -----------------------------------------------------
# (The menu's last item, clicked: keys typed into a tray menu are not
# always the menu's under Wine once the overlay has been hidden and shown.)
before_ids=$(xdotool search --onlyvisible --class quillmere 2>/dev/null | sort)
xdotool mousemove "$icon_x" "$icon_y" click 1
menu_id=
for _ in $(seq 50); do
  menu_id=$(comm -13 <(echo "$before_ids") <(xdotool search --onlyvisible --class quillmere 2>/dev/null | sort) | head -n1)
  [ -n "$menu_id" ] && break
  sleep 0.1
done
[ -n "$menu_id" ] || fail "no tray menu"
sleep 0.3
read -r mx my mw mh <<<"$(window_geometry "$menu_id")"
xdotool mousemove $((mx + mw / 2)) $((my + mh - 10)) sleep 0.2 click 1  # 終了
for _ in $(seq 300); do [ -s "$WORK/app-rc" ] && break; sleep 0.1; done
[ "$(cat "$WORK/app-rc" 2>/dev/null)" = 1 ] || fail "exit status $(cat "$WORK/app-rc" 2>/dev/null)"
APP_PID=
echo "PASS"
