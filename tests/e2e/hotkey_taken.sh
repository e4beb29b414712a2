#!/usr/bin/env bash
# A hotkey another X client holds: qm_key_holder grabs Ctrl+Alt+T on the
# root window before the overlay starts. The overlay says so once, as an
# info text at the right of its bottom line (no message box), and goes on:
# Ctrl+Alt+M still opens the moderation window, and Ctrl+Alt+T still
# reaches the client that holds it.
. "$(dirname "$0")/lib.sh"
if [ -z "${QM_KEY_HOLDER:-}" ] || [ ! -x "$QM_KEY_HOLDER" ]; then echo "SKIP: no qm_key_holder"; exit 77; fi
start_session
"$QM_KEY_HOLDER" t >"$WORK/holder.out" 2>"$WORK/holder.err" &
PIDS+=($!)
wait_until 100 grep -q held "$WORK/holder.out" || fail "qm_key_holder did not take Ctrl+Alt+T: $(cat "$WORK/holder.err")"
write_config window_x=0 window_y=0 window_w=640 window_h=200 font_size=20 text_color=ffffff back_color=000000 back_trans=100
start_app
dismiss_connect_dialog
# The bottom line's right half, inside the highlight's outline: only the info
# text is drawn there.
info_shown() {
  import -window root "$WORK/info.png"
  local max
  max=$(convert "$WORK/info.png" -crop 300x52+320+140 -colorspace gray -format '%[fx:int(maxima*255)]' info:)
  [ "$max" -gt 200 ]
}
wait_until 100 info_shown || fail "no info text says that the hotkey is taken"
# A message box would be a window named Quillmere that is not the overlay
# (the overlay is the one on the 32-bit visual).
boxes() {
  local id n=0
  for id in $(xdotool search --onlyvisible --name '^Quillmere$' 2>/dev/null); do
    xwininfo -id "$id" | grep -q 'Depth: 32' || n=$((n + 1))
  done
  echo "$n"
}
[ "$(boxes)" = 0 ] || fail "the taken hotkey opened a box"
# The other hotkeys are in place.
xdotool key ctrl+alt+m
wait_until 100 sh -c '[ -n "$(xdotool search --onlyvisible --name "^モデレーション$" 2>/dev/null)" ]' ||
  fail "Ctrl+Alt+M did not open the moderation window"
# Ctrl+Alt+T is still the other client's.
xdotool key ctrl+alt+t
wait_until 60 grep -q pressed "$WORK/holder.out" || fail "Ctrl+Alt+T did not reach the client that holds it"
# Once: the text fades after its time and does not come back.
for _ in $(seq 240); do info_shown || break; sleep 0.05; done
info_shown && fail "the info text stays"
sleep 2
info_shown && fail "the info text came back"
kill -TERM "$APP_PID"
wait_app_exit
[ "$APP_STATUS" = 0 ] || fail "exit status $APP_STATUS"
echo "PASS"
