#!/usr/bin/env bash
# The vertical list after a resize: with the automatic font size the line
# height follows the overlay's height; the entries already in the list are
# re-spaced to the new line height, so that no two lines overprint. Each
# line of text is then a band of its own, no taller than a line.
. "$(dirname "$0")/lib.sh"
if [ -z "${QUILLMERE_SERVICE:-}" ]; then echo "SKIP: no bundled service"; exit 77; fi
start_session
no_browser
for i in 1 2 3 4 5 6 7 8; do
  echo "{\"id\":$i,\"text\":\"HHHHHHHH HHHHHHHH $i #quillmere\",\"user\":{\"screen_name\":\"e2e\"}}"
done >"$WORK/feed.jsonl"
start_service --feed "$WORK/feed.jsonl" --feed-interval-ms 150 --screen-name e2e_user
write_config window_x=0 window_y=0 window_w=640 window_h=300 scroll_mode=0 font_size=0 \
  text_color=ffffff back_trans=100 edge_mode=0 hashtag="#quillmere"
start_at_connect_dialog
authorise_and_connect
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
