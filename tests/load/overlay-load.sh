#!/usr/bin/env bash
# The running overlay under a flood: the bundled service sends RATE lines a
# second (default 10000) for SECONDS (default 60) to a connected overlay in
# its own X session. Checked: the program keeps running and answers its
# context menu while flooded, the full ring drops lines with its diagnostic
# ("line buffer over"), memory stays flat, and it exits cleanly on SIGTERM.
# Reported: frame period and frame time (p50, p99, max), RSS samples, the
# menu's answer time, lines dropped.
#
#   bash tests/load/overlay-load.sh                 # the full 60 s run
#   LOAD_SECONDS=10 bash tests/load/overlay-load.sh # the short run of CI
#
# Programs from the environment (QUILLMERE, QUILLMERE_SERVICE, QUILLMERE_CLI,
# QUILLMERE_FEED) or else from build/linux.
root=$(cd "$(dirname "$0")/../.." && pwd)
: "${QUILLMERE:=$root/build/linux/apps/quillmere/quillmere}"
: "${QUILLMERE_SERVICE:=$root/build/linux/tools/quillmere-service/quillmere-service}"
: "${QUILLMERE_CLI:=$root/build/linux/tools/quillmere-cli/quillmere-cli}"
: "${QUILLMERE_FEED:=$root/data/sample-feed.jsonl}"
SECONDS_TO_RUN=${LOAD_SECONDS:-60}
RATE=${LOAD_RATE:-10000}
RSS_GROWTH_LIMIT_KB=${LOAD_RSS_GROWTH_LIMIT_KB:-16384}
. "$root/tests/e2e/lib.sh"
# The program's log holds one diagnostic per dropped line: leave those out
# of a failure report.
fail() {
  echo "FAIL: $*" >&2
  if [ -n "${DISPLAY:-}" ]; then import -window root "$WORK/failure.png" 2>/dev/null || true; fi
  [ -f "$WORK/app.log" ] && grep -v '^line buffer over$' "$WORK/app.log" | sed 's/^/app: /' >&2
  exit 1
}

start_session
mkdir -p "$WORK/bin"
printf '#!/bin/sh\nexit 0\n' >"$WORK/bin/xdg-open"
chmod +x "$WORK/bin/xdg-open"
export PATH="$WORK/bin:$PATH"

"$QUILLMERE_SERVICE" --state-dir "$WORK/state" --deployment "$WORK/deployment.ini" \
  --ready-file "$WORK/ready" --feed "$QUILLMERE_FEED" --feed-interval-ms 0 \
  --flood-rate "$RATE" --auto-pin "$WORK/pin" --no-ipv6 >"$WORK/service.log" 2>&1 &
PIDS+=($!)
wait_until 200 test -s "$WORK/ready" || fail "the service did not start"

# The vertical list keeps entries waiting above its top edge, so a flood
# fills the ring.
write_config window_x=0 window_y=0 window_w=1280 window_h=600 scroll_mode=0 \
  hashtag=#quillmere hashtag_00=#quillmere
{
  wait_until 200 test -s "$WORK/pin"
  cat "$WORK/pin"
} | "$QUILLMERE_CLI" --config "$CONFIG" authorize >"$WORK/authorize.log" 2>&1 ||
  fail "authorisation failed: $(cat "$WORK/authorize.log")"
[ -n "$(config_value auth)" ] || fail "no token after authorisation"

export QUILLMERE_FRAME_TIMES="$WORK/frames.txt"
start_app
wait_until 200 dialog_open || fail "no connect dialog"
sleep 0.3
read -r dx dy _ _ < <(window_geometry "$(dialog_id)")
xdotool mousemove $((dx + 2 + (59 + 19) * 2)) $((dy + 2 + (51 + 7) * 2)) click 1
wait_until 100 dialog_closed || fail "Connect did not close the dialog"
wait_until 200 sh -c 'grep -q "stream opened" "$0"' "$WORK/service.log" || fail "no stream"

rss_kb() { awk '/^VmRSS:/{print $2}' "/proc/$APP_PID/status"; }
: >"$WORK/rss.txt"
menu_ms=
t0=$(date +%s%N)
for ((s = 1; s <= SECONDS_TO_RUN; s++)); do
  sleep 1
  kill -0 "$APP_PID" 2>/dev/null || fail "the program ended under the flood"
  echo "$s $(rss_kb)" >>"$WORK/rss.txt"
  if [ "$s" -eq $((SECONDS_TO_RUN / 2)) ]; then
    # The UI thread still answers: the context menu's 接続 opens the dialog.
    m0=$(date +%s%N)
    menu_choose 640 300 2
    wait_until 600 dialog_open || fail "the menu did not answer under the flood (30 s)"
    menu_ms=$((($(date +%s%N) - m0) / 1000000))
    xdotool key Escape
    wait_until 100 dialog_closed || fail "the dialog did not close"
  fi
done
elapsed_s=$((($(date +%s%N) - t0) / 1000000000))
kill -TERM "$APP_PID"
wait_app_exit 400
[ "$APP_STATUS" = 0 ] || fail "exit status $APP_STATUS"

dropped=$(grep -c '^line buffer over$' "$WORK/app.log" || true)
[ "$dropped" -gt 0 ] || fail "the ring never filled: no 'line buffer over'"
[ -s "$WORK/frames.txt" ] || fail "no frame times written"

# p50/p99/max of a column of numbers (in microseconds) as milliseconds.
percentiles() {
  sort -n | awk '{v[NR]=$1} END {
    if (NR == 0) { print "none"; exit }
    p50=v[int((NR-1)*0.50)+1]; p99=v[int((NR-1)*0.99)+1];
    printf "p50 %.2f ms, p99 %.2f ms, max %.2f ms (%d frames)", p50/1000, p99/1000, v[NR]/1000, NR }'
}
# Frames after the first second of the flood only.
awk 'NR==1{first=$1} $1-first > 1000000' "$WORK/frames.txt" >"$WORK/frames-load.txt"
period=$(awk 'NR>1{print $1-prev} {prev=$1}' "$WORK/frames-load.txt" | percentiles)
length=$(awk '{print $2}' "$WORK/frames-load.txt" | percentiles)

# Memory: from the sample at a quarter of the run (ring and caches filled)
# to the last one.
q=$(( (SECONDS_TO_RUN + 3) / 4 ))
rss_q=$(awk -v q="$q" '$1==q{print $2}' "$WORK/rss.txt")
rss_last=$(tail -n1 "$WORK/rss.txt" | awk '{print $2}')
rss_min=$(awk '{print $2}' "$WORK/rss.txt" | sort -n | head -n1)
rss_max=$(awk '{print $2}' "$WORK/rss.txt" | sort -n | tail -n1)
growth=$((rss_last - rss_q))

echo "flood: $RATE lines/s for ${elapsed_s} s; lines dropped at the full ring: $dropped"
echo "frame period: $period"
echo "frame time:   $length"
echo "RSS: ${rss_min}..${rss_max} kB, ${rss_q} kB at ${q} s, ${rss_last} kB at the end (growth ${growth} kB)"
echo "menu answered under the flood in ${menu_ms} ms"
[ "$growth" -le "$RSS_GROWTH_LIMIT_KB" ] || fail "memory grew by $growth kB"
if [ -n "${LOAD_KEEP:-}" ]; then cp "$WORK/frames.txt" "$WORK/rss.txt" "$LOAD_KEEP"/ 2>/dev/null || true; fi
echo "PASS"
