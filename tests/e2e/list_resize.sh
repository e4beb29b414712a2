#!/usr/bin/env bash
# The vertical list after a resize: with the automatic font size the line
# height follows the overlay's height; the entries already in the list are
# re-spaced to the new line height, so that no two lines overprint. Each
# line of text is then a band of its own, no taller than a line.
. "$(dirname "$0")/lib.sh"
if [ -z "${QUILLMERE_SERVICE:-}" ]; then echo "SKIP: no bundled service"; exit 77; fi
start_session
mkdir -p "$WORK/bin"
printf '#!/bin/sh\nexit 0\n' >"$WORK/bin/xdg-open"
chmod +x "$WORK/bin/xdg-open"
export PATH="$WORK/bin:$PATH"
for i in 1 2 3 4 5 6 7 8; do
  echo "{\"id\":$i,\"text\":\"HHHHHHHH HHHHHHHH $i #quillmere\",\"user\":{\"screen_name\":\"e2e\"}}"
done >"$WORK/feed.jsonl"
"$QUILLMERE_SERVICE" --state-dir "$WORK/state" --deployment "$WORK/deployment.ini" \
  --ready-file "$WORK/ready" --feed "$WORK/feed.jsonl" --feed-interval-ms 150 \
  --auto-pin "$WORK/pin" --screen-name e2e_user --no-ipv6 >"$WORK/service.log" 2>&1 &
PIDS+=($!)
wait_until 200 test -s "$WORK/ready" || fail "the service did not start"
write_config window_x=0 window_y=0 window_w=640 window_h=300 scroll_mode=0 font_size=0 \
  text_color=ffffff back_trans=100 edge_mode=0 hashtag="#quillmere"
start_app
wait_until 200 dialog_open || fail "no connect dialog"
sleep 0.3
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
wait_until 200 dialog_open || fail "the connect dialog did not come back"
sleep 0.3
read -r dx dy _ _ < <(window_geometry "$(dialog_id)")
xdotool mousemove $((dx + 2 + (59 + 19) * 2)) $((dy + 2 + (51 + 7) * 2)) click 1
wait_until 100 dialog_closed || fail "Connect did not close the dialog"
wait_until 200 sh -c 'grep -q "stream opened" "$0"' "$WORK/service.log" || fail "no stream"
# The list fills the overlay (the feed goes round every 1.2 s).
sleep 3
# bands TOP HEIGHT: "start:height" of every run of rows with text in the
# list's strip (x 4..400), from the screen.
bands() {
  import -window root "$WORK/list.png"
  convert "$WORK/list.png" -crop "396x$2+4+$1" +repage -colorspace gray -threshold 70% \
    -scale "1x$2!" -threshold 0.3% -depth 8 txt:- |
    awk -F'[,: ]+' '/^[0-9]/ { on = ($0 ~ /#FFFFFF|gray\(255\)|white/) ?1:0;
      if (on && !run) { start = $2; run = 1 } if (!on && run) { print start ":" ($2 - start); run = 0 } }
      END { if (run) print start ":" ("'"$2"'" - start) }'
}
before=$(bands 0 240 | wc -l)
[ "$before" -ge 5 ] || fail "only $before lines in the list before the resize"
# Taller: the automatic size grows from 15 to 27 pixels.
xdotool windowsize --sync "$(overlay_id)" 640 540
sleep 1.5
mapfile -t after < <(bands 0 440)
echo "lines before: $before; bands after: ${after[*]}"
[ "${#after[@]}" -ge 5 ] || fail "the lines ran together after the resize: ${after[*]}"
for b in "${after[@]}"; do
  h=${b#*:}
  [ "$h" -le 34 ] || fail "a band $h pixels tall: lines overprint after the resize (${after[*]})"
done
kill -TERM "$APP_PID"
wait_app_exit
echo "PASS"
