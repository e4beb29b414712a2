#!/usr/bin/env bash
# The モデレーション window against the bundled service: Ctrl+Alt+M opens it
# while posts cross the overlay (posts with the moderation file's NG word
# are listed as hidden by a rule); with 承認モード ticked nothing more
# crosses, until a post chosen in the list is let through with S. Screenshots go to
# $QM_E2E_SHOTS when it names a folder.
. "$(dirname "$0")/lib.sh"
if [ -z "${QUILLMERE_SERVICE:-}" ]; then echo "SKIP: no bundled service"; exit 77; fi
start_session
mkdir -p "$WORK/bin"
printf '#!/bin/sh\nexit 0\n' >"$WORK/bin/xdg-open"
chmod +x "$WORK/bin/xdg-open"
export PATH="$WORK/bin:$PATH"
"$QUILLMERE_SERVICE" --state-dir "$WORK/state" --deployment "$WORK/deployment.ini" \
  --ready-file "$WORK/ready" --feed "$QUILLMERE_FEED" --feed-interval-ms 400 \
  --auto-pin "$WORK/pin" --screen-name e2e_user --no-ipv6 >"$WORK/service.log" 2>&1 &
PIDS+=($!)
wait_until 200 test -s "$WORK/ready" || fail "the service did not start"
# An NG word that some sample posts hold, written in full-width letters.
printf '# e2e\n\xef\xbd\x94\xef\xbd\x85\xef\xbd\x93\xef\xbd\x94\n' >"$WORK/moderation.txt"
write_config window_x=0 window_y=0 window_w=800 window_h=200
start_app
wait_until 200 dialog_open || fail "no connect dialog"
sleep 0.3
xdotool type "#quillmere"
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
xdotool key ctrl+alt+m
mod_id() { xdotool search --onlyvisible --name '^モデレーション$' 2>/dev/null | head -n1; }
wait_until 100 sh -c '[ -n "$(xdotool search --onlyvisible --name "^モデレーション$" 2>/dev/null)" ]' ||
  fail "Ctrl+Alt+M did not open the moderation window"
xdotool windowmove "$(mod_id)" 20 240
sleep 6
shot() { import -window root "$WORK/$1.png"; [ -n "${QM_E2E_SHOTS:-}" ] && cp "$WORK/$1.png" "$QM_E2E_SHOTS/$1.png"; true; }
shot moderation-shown
lane_has_text() {
  import -window root "$WORK/lane.png"
  local max
  max=$(convert "$WORK/lane.png" -crop 800x30+0+0 -colorspace gray -format '%[fx:int(maxima*255)]' info:)
  [ "$max" -gt 200 ]
}
lane_empty() { ! lane_has_text; }
wait_until 100 lane_has_text || fail "no entries cross the overlay"
# 承認モード (the check box below the list; the window's frame is at 20, 240).
xdotool mousemove 41 657 click 1
# What was crossing finishes; what comes now waits in the list.
wait_until 200 lane_empty || fail "entries still cross in approval mode"
sleep 1
lane_empty || fail "a post crossed without approval"
shot moderation-waiting
# The newest post, then S: it is shown.
xdotool mousemove 300 307 click 1
sleep 0.2
xdotool key s
wait_until 60 lane_has_text || fail "S did not let the chosen post through"
shot moderation-approved
kill -TERM "$APP_PID"
wait_app_exit
[ "$APP_STATUS" = 0 ] || fail "exit status $APP_STATUS"
echo "PASS"
