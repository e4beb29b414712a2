#!/usr/bin/env bash
# The tray icon follows the connection and never fades: grey before any
# connection, green while connected, amber while a stream that the service
# closed waits to be connected again (`reconnect` = 1, the default), green
# again once it is; with `reconnect` = 0 the closed stream leaves it grey.
. "$(dirname "$0")/lib.sh"
if [ -z "${QUILLMERE_SERVICE:-}" ]; then echo "SKIP: no bundled service"; exit 77; fi
command -v trayer >/dev/null || { echo "SKIP: trayer is missing"; exit 77; }
start_session
unset DBUS_SESSION_BUS_ADDRESS
trayer --edge top --align right --widthtype pixel --width 100 --height 28 --transparent false \
  >"$WORK/trayer.log" 2>&1 &
PIDS+=($!)
mkdir -p "$WORK/bin"
printf '#!/bin/sh\nexit 0\n' >"$WORK/bin/xdg-open"
chmod +x "$WORK/bin/xdg-open"
export PATH="$WORK/bin:$PATH"
# Every stream is closed by the service after four posts.
"$QUILLMERE_SERVICE" --state-dir "$WORK/state" --deployment "$WORK/deployment.ini" \
  --ready-file "$WORK/ready" --feed "$QUILLMERE_FEED" --feed-interval-ms 300 --close-after 4 \
  --auto-pin "$WORK/pin" --screen-name e2e_user --no-ipv6 >"$WORK/service.log" 2>&1 &
PIDS+=($!)
wait_until 200 test -s "$WORK/ready" || fail "the service did not start"
tray_icon() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Quillmere$' 2>/dev/null); do
    read -r _ _ w _ < <(window_geometry "$id")
    [ "$w" -lt 64 ] && { echo "$id"; return 0; }
  done
  return 1
}
# connect_by_dialog: 認証 with the PIN the service hands over, then Connect.
connect_by_dialog() {
  wait_until 200 dialog_open || fail "no connect dialog"
  sleep 0.3
  read -r dx dy _ _ < <(window_geometry "$(dialog_id)")
  rm -f "$WORK/pin"
  xdotool mousemove $((dx + 2 + (166 + 12) * 2)) $((dy + 2 + (28 + 6) * 2)) click 1
  wait_until 200 test -s "$WORK/pin" || fail "no PIN"
  sleep 0.5
  xdotool type "$(tr -d '\r\n' <"$WORK/pin")"
  xdotool key Return
  wait_until 200 dialog_open || fail "the connect dialog did not come back"
  sleep 0.3
  read -r dx dy _ _ < <(window_geometry "$(dialog_id)")
  xdotool mousemove $((dx + 2 + (59 + 19) * 2)) $((dy + 2 + (51 + 7) * 2)) click 1
  wait_until 100 dialog_closed || fail "Connect did not close the dialog"
}
# The disc's colour, below the icon's middle (clear of its white bars).
icon_colour() { pixel "$cx" $((cy + 6)); }
saw() { # saw COLOUR TRIES: polls the icon until it shows COLOUR
  wait_until "$2" sh -c '[ "$(import -window root png:- | convert png:- -crop "1x1+$0+$1" -depth 8 txt:- |
    sed -n "s/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1,\2,\3/p" | head -n1)" = "$2" ]' "$cx" $((cy + 6)) "$1"
}
GREY=112,112,112 AMBER=224,160,32 GREEN=32,160,80

for reconnect in 1 0; do
  write_config window_x=0 window_y=100 window_w=800 window_h=300 hashtag="#quillmere" reconnect=$reconnect
  start_app
  wait_until 200 tray_icon || fail "no tray icon"
  sleep 0.5
  read -r ix iy iw ih < <(window_geometry "$(tray_icon)")
  cx=$((ix + iw / 2)) cy=$((iy + ih / 2))
  [ "$(icon_colour)" = "$GREY" ] || fail "reconnect=$reconnect: before connecting the icon is $(icon_colour)"
  connect_by_dialog
  saw "$GREEN" 300 || fail "reconnect=$reconnect: never green while connected ($(icon_colour))"
  if [ "$reconnect" = 1 ]; then
    # Closed after four posts (about 1.2 s): amber for the pause of about a
    # second, then green with the next stream.
    saw "$AMBER" 300 || fail "never amber after the service closed the stream ($(icon_colour))"
    saw "$GREEN" 300 || fail "not green again after reconnecting ($(icon_colour))"
    [ "$(grep -c "stream opened" "$WORK/service.log")" -ge 2 ] || fail "no second stream"
  else
    saw "$GREY" 300 || fail "reconnect=0: not grey after the stream was closed ($(icon_colour))"
    opened=$(grep -c "stream opened" "$WORK/service.log")
    sleep 3
    [ "$(grep -c "stream opened" "$WORK/service.log")" = "$opened" ] || fail "reconnect=0 connected again"
    [ "$(icon_colour)" = "$GREY" ] || fail "reconnect=0: the icon went $(icon_colour) after the close"
  fi
  kill -TERM "$APP_PID"
  wait_app_exit
done
echo "PASS"
