#!/usr/bin/env bash
# Against the bundled service (without its feed): authorise with the PIN
# through 認証 and the AUTH dialog, connect to a hashtag, post from the
# input box, see the post come back and cross the top lane from right to
# left by about the expected distance between two screenshots, and find
# the token, name, hashtag and its history saved when 終了 ends the program.
. "$(dirname "$0")/lib.sh"
if [ -z "${QUILLMERE_SERVICE:-}" ]; then echo "SKIP: no bundled service"; exit 77; fi
start_session
no_browser
start_service --feed "$QUILLMERE_FEED" --feed-interval-ms 0 --screen-name e2e_user
write_config window_x=0 window_y=0 window_w=800 window_h=300 scroll_time=10000
start_at_connect_dialog
xdotool type "#quillmere"
authorise_and_connect
# White text in the top lane over the background at alpha 1 (grey 127):
# the ink's left edge and width there ("LEFT WIDTH"), nothing when none.
# The window's outer 4 px are left out: the highlight frames the overlay
# while the pointer is over it.
lane_ink() {
  import -window root "$WORK/lane.png"
  convert "$WORK/lane.png" -crop 792x22+4+4 +repage -colorspace gray -threshold 78% -trim \
    -format '%X %w' info: 2>/dev/null | awk '{x=$1+0; if (x >= 0 && $2 > 1) print x + 4, $2}'
}
lane_has_text() { [ -n "$(lane_ink)" ]; }
# The service has no feed here: the lane stays empty until our post comes.
sleep 1
lane_has_text && fail "the top lane shows text before anything was posted"
# A post from the input box: a press on the overlay hands the focus to it.
type_post "hello from the overlay"
wait_until 200 sh -c 'grep -q "handed to the streams" "$0"' "$WORK/service.log" || fail "no post arrived"
# It comes back through the stream and crosses the top lane.
wait_until 200 lane_has_text || fail "the post did not appear on the overlay"
# Right to left: once the entry is wholly inside (its right edge off the
# window's), it moves left by (800 + its width) px in 10 s (scroll_time).
whole_inside() { read -r x w < <(lane_ink) && [ $((x + w)) -lt 792 ] && [ "$x" -gt 4 ]; }
wait_until 200 whole_inside || fail "the entry did not come wholly into the lane: $(lane_ink)"
t1=$(date +%s%N); read -r x1 w1 < <(lane_ink); t2=$(date +%s%N)
sleep 1
t3=$(date +%s%N); read -r x2 w2 < <(lane_ink); t4=$(date +%s%N)
moved=$((x1 - x2))
expected=$(( (800 + w1) * ((t3 + t4) / 2 - (t1 + t2) / 2) / 10000000000 ))
echo "entry ${w1} px wide moved left ${moved} px (expected about ${expected} px)"
[ "$moved" -gt 0 ] || fail "the entry did not move left: $x1 -> $x2"
diff=$((moved - expected)); [ "$diff" -lt 0 ] && diff=$((-diff))
[ "$diff" -le $((expected * 3 / 10 + 10)) ] || fail "moved $moved px, expected about $expected px"
# 終了 keeps the token, the name, the hashtag and its history (SIGTERM's
# keeping them is tests/secrets/secrets_check.sh's).
exit_by_menu 400 150
[ "$(config_value hashtag)" = "#quillmere" ] || fail "hashtag $(config_value hashtag)"
[ "$(config_value hashtag_00)" = "#quillmere" ] || fail "history $(config_value hashtag_00)"
[ "$(config_value name)" = "e2e_user" ] || fail "name $(config_value name)"
[ -n "$(config_value auth)" ] || fail "no token saved"
echo "PASS"
