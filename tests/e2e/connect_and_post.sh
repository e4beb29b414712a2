#!/usr/bin/env bash
# Against the bundled service: authorise with the PIN through 認証 and the
# AUTH dialog, connect to a hashtag, see entries cross the top lane, post
# from the input box, and find the token, name and hashtag saved at exit.
. "$(dirname "$0")/lib.sh"
if [ -z "${QUILLMERE_SERVICE:-}" ]; then echo "SKIP: no bundled service"; exit 77; fi
start_session
# No browser here: the service writes the PIN to a file instead.
mkdir -p "$WORK/bin"
printf '#!/bin/sh\nexit 0\n' >"$WORK/bin/xdg-open"
chmod +x "$WORK/bin/xdg-open"
export PATH="$WORK/bin:$PATH"
"$QUILLMERE_SERVICE" --state-dir "$WORK/state" --deployment "$WORK/deployment.ini" \
  --ready-file "$WORK/ready" --feed "$QUILLMERE_FEED" --feed-interval-ms 300 \
  --auto-pin "$WORK/pin" --screen-name e2e_user --no-ipv6 >"$WORK/service.log" 2>&1 &
PIDS+=($!)
wait_until 200 test -s "$WORK/ready" || fail "the service did not start"
write_config window_x=0 window_y=0 window_w=800 window_h=300
start_app
wait_until 200 dialog_open || fail "no connect dialog"
sleep 0.3
xdotool type "#quillmere"
# Buttons by their places in the template (dialog units are 2 pixels).
read -r dx dy _ _ < <(window_geometry "$(dialog_id)")
xdotool mousemove $((dx + 2 + (166 + 12) * 2)) $((dy + 2 + (28 + 6) * 2)) click 1
auth_open() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Quillmere$' 2>/dev/null); do
    xwininfo -id "$id" | grep -q 'Depth: 32' || return 0
  done
  return 1
}
wait_until 200 auth_open || fail "no AUTH dialog"
wait_until 200 test -s "$WORK/pin" || fail "no PIN"
sleep 0.3
xdotool type "$(tr -d '\r\n' <"$WORK/pin")"
xdotool key Return
wait_until 200 sh -c 'grep -q "access token issued" "$0"' "$WORK/service.log" || fail "not authorised"
wait_until 200 dialog_open || fail "the connect dialog did not come back"
sleep 0.3
read -r dx dy _ _ < <(window_geometry "$(dialog_id)")
xdotool mousemove $((dx + 2 + (59 + 19) * 2)) $((dy + 2 + (51 + 7) * 2)) click 1
wait_until 100 dialog_closed || fail "Connect did not close the dialog"
wait_until 200 sh -c 'grep -q "stream opened" "$0"' "$WORK/service.log" || fail "no stream"
# White text in the top lane over the background at alpha 1 (grey 127).
lane_has_text() {
  import -window root "$WORK/lane.png"
  local max
  max=$(convert "$WORK/lane.png" -crop 800x24+0+2 -colorspace gray -format '%[fx:int(maxima*255)]' info:)
  [ "$max" -gt 200 ]
}
wait_until 200 lane_has_text || fail "no entry crossed the top lane"
# A post from the input box: a press on the overlay hands the focus to it.
xdotool mousemove 400 150 click 1
sleep 0.5
xdotool type "hello from the overlay"
xdotool key Return
wait_until 200 sh -c 'grep -q "handed to the streams" "$0"' "$WORK/service.log" || fail "no post arrived"
kill -TERM "$APP_PID"
wait_app_exit
[ "$APP_STATUS" = 0 ] || fail "exit status $APP_STATUS"
[ "$(config_value hashtag)" = "#quillmere" ] || fail "hashtag $(config_value hashtag)"
[ "$(config_value hashtag_00)" = "#quillmere" ] || fail "history $(config_value hashtag_00)"
[ "$(config_value name)" = "e2e_user" ] || fail "name $(config_value name)"
[ -n "$(config_value auth)" ] || fail "no token saved"
echo "PASS"
