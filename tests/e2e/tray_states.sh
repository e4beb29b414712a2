#!/usr/bin/env bash
# The tray icon follows the connection and never fades: grey before any
# connection, green while connected, amber while a stream that the service
# closed waits to be connected again (`reconnect` = 1, the default), green
# again once it is; with `reconnect` = 0 the closed stream leaves it grey.
. "$(dirname "$0")/lib.sh"
if [ -z "${QUILLMERE_SERVICE:-}" ]; then echo "SKIP: no bundled service"; exit 77; fi
command -v trayer >/dev/null || { echo "SKIP: trayer is missing"; exit 77; }
start_session
start_xembed_tray
no_browser
# Every stream is closed by the service after four posts.
start_service --feed "$QUILLMERE_FEED" --feed-interval-ms 300 --close-after 4 --screen-name e2e_user
# connect_by_dialog: 認証 with the PIN the service hands over, then Connect.
connect_by_dialog() {
  wait_until 200 dialog_open || fail "no connect dialog"
  sleep 0.3
  rm -f "$WORK/pin"
  press_authorise
  wait_until 200 test -s "$WORK/pin" || fail "no PIN"
  sleep 0.5
  xdotool type "$(tr -d '\r\n' <"$WORK/pin")"
  xdotool key Return
  press_connect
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
  tray_centre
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
