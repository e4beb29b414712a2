#!/usr/bin/env bash
# The vertical list against the bundled service: the newest entry comes in
# at the top and the older ones slide down a line each time (an entry
# seen alone at the top is found again, as wide as before, below the next
# one). The token comes from quillmere-cli's PIN authorisation into the
# same settings file.
. "$(dirname "$0")/lib.sh"
if [ -z "${QUILLMERE_SERVICE:-}" ] || [ -z "${QUILLMERE_CLI:-}" ]; then
  echo "SKIP: no bundled service or no quillmere-cli"; exit 77
fi
start_session
start_service --feed "$QUILLMERE_FEED" --feed-interval-ms 3000 --screen-name e2e_user
write_config window_x=0 window_y=0 window_w=800 window_h=400 scroll_mode=0
{
  wait_until 200 test -s "$WORK/pin"
  cat "$WORK/pin"
} | "$QUILLMERE_CLI" --config "$CONFIG" authorize >"$WORK/cli-authorize.out" 2>&1 ||
  fail "cli authorize: $(cat "$WORK/cli-authorize.out")"
[ -n "$(config_value auth)" ] || fail "no token from the cli"
start_at_connect_dialog
xdotool type "#quillmere"
click_connect
wait_until 200 sh -c 'grep -q "stream opened" "$0"' "$WORK/service.log" || fail "no stream"
xdotool mousemove 1000 600  # off the overlay: no highlight frame
# The white ink of the list from row Y down to row 359 (the window's outer
# 4 px and its bottom line, which shows the connection's state, left out):
# "TOP BOTTOM LEFT WIDTH", nothing when none.
list_ink() {
  local from=${1:-4}
  import -window root "$WORK/list.png"
  convert "$WORK/list.png" -crop "792x$((360 - from))+4+$from" +repage -colorspace gray -threshold 78% -trim \
    -format '%Y %h %X %w' info: 2>/dev/null |
    awk -v from="$from" '{y=$1+0; if (y >= 0 && $4 > 1) print y + from, y + from + $2 - 1, $3 + 4, $4}'
}
has_ink() { [ -n "$(list_ink)" ]; }
wait_until 300 has_ink || fail "no entry came into the list"
sleep 0.8  # it slides in from above the top edge: half a second a line
read -r top1 bottom1 left1 width1 < <(list_ink)
echo "first entry: rows $top1..$bottom1, $width1 px wide"
[ "$top1" -lt 30 ] || fail "the first entry is not at the top: rows $top1..$bottom1"
[ $((bottom1 - top1 + 1)) -ge 10 ] || fail "the first entry is not wholly shown: rows $top1..$bottom1"
# The next entry pushes it down: below the first one's rows there is ink
# as wide as the first entry was.
below() { read -r t b l w < <(list_ink $((bottom1 + 2))) && [ "$t" -gt "$bottom1" ]; }
wait_until 200 below || fail "nothing slid down below the top entry"
sleep 0.8
read -r top2 bottom2 left2 width2 < <(list_ink)
read -r t b l w < <(list_ink $((bottom1 + 2)))
echo "then: the list at rows $top2..$bottom2, the older entry at rows $t..$b, $w px wide"
[ "$top2" -lt 30 ] || fail "the newest entry is not at the top: rows $top2..$bottom2"
diff=$((w - width1)); [ "$diff" -lt 0 ] && diff=$((-diff))
[ "$diff" -le 3 ] || fail "the entry below is $w px wide, the one that was at the top $width1 px"
[ $((t - top1)) -ge $((bottom1 - top1 + 1)) ] ||
  fail "the older entry did not slide down a line: rows $top1..$bottom1, then $t..$b"
exit_by_menu 400 200
echo "PASS"
