#!/usr/bin/env bash
# The モデレーション window against the bundled service: Ctrl+Alt+M opens it
# while posts cross the overlay (posts with the moderation file's NG word
# are listed as hidden by a rule); with 承認モード ticked nothing more
# crosses, until a post chosen in the list is let through with S. Screenshots go to
# $QM_E2E_SHOTS when it names a folder.
. "$(dirname "$0")/lib.sh"
if [ -z "${QUILLMERE_SERVICE:-}" ]; then echo "SKIP: no bundled service"; exit 77; fi
start_session
no_browser
start_service --feed "$QUILLMERE_FEED" --feed-interval-ms 400 --screen-name e2e_user
# An NG word that some sample posts hold, written in full-width letters.
printf '# e2e\n\xef\xbd\x94\xef\xbd\x85\xef\xbd\x93\xef\xbd\x94\n' >"$WORK/moderation.txt"
write_config window_x=0 window_y=0 window_w=800 window_h=200
start_at_connect_dialog
xdotool type "#quillmere"
authorise_and_connect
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
end_by_sigterm
echo "PASS"
