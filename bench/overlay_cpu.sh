#!/usr/bin/env bash
# CPU used by the overlay at 1920x1080 with a frame every 8 ms, over
# BENCH_SECONDS (default 30) each: idle (nothing on screen, not
# connected), then connected to the bundled service with about 50 entries
# crossing (a feed line every 80 ms, 4000 ms to cross). CPU is utime+stime
# from /proc/PID/stat. Under Xvfb (1920x1080x24) with openbox and xcompmgr.
# The busy run also records, through QUILLMERE_ARRIVAL_TIMES, the time from
# each entry's arrival to the end of the first frame presented with it.
# Usage (after a linux build):
#   bash bench/overlay_cpu.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/linux}
export QUILLMERE=$build/apps/quillmere/quillmere
service=$build/tools/quillmere-service/quillmere-service
cli=$build/tools/quillmere-cli/quillmere-cli
seconds=${BENCH_SECONDS:-30}
export QM_E2E_SCREEN=1920x1080x24
. "$root/tests/e2e/lib.sh"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# measure WHAT: the overlay's CPU share of one core over $seconds.
measure() {
  local hz a b
  hz=$(getconf CLK_TCK)
  a=$(cpu_ticks "$APP_PID")
  sleep "$seconds"
  b=$(cpu_ticks "$APP_PID")
  awk -v a="$a" -v b="$b" -v hz="$hz" -v s="$seconds" -v w="$1" \
    'BEGIN { printf "%-40s %6.2f %% of one core (%d ticks of 1/%d s in %d s)\n", w, 100 * (b - a) / hz / s, b - a, hz, s }'
}
stop_app() {
  kill -TERM "$APP_PID"
  wait_app_exit
}

start_session
write_config window_x=0 window_y=0 window_w=1920 window_h=1080 draw_interval=8 scroll_time=4000
start_app
dismiss_connect_dialog
sleep 3  # every timed text has faded
measure "idle, nothing on screen"
stop_app

"$service" --state-dir "$WORK/state" --deployment "$WORK/deployment.ini" --ready-file "$WORK/ready" \
  --feed "$root/data/sample-feed.jsonl" --feed-interval-ms 80 --auto-pin "$WORK/pin" --quiet \
  >"$WORK/service.log" 2>&1 &
PIDS+=($!)
wait_until 200 test -s "$WORK/ready" || fail "the service did not start"
write_config window_x=0 window_y=0 window_w=1920 window_h=1080 draw_interval=8 scroll_time=4000 \
  hashtag=#quillmere hashtag_00=#quillmere
{ wait_until 200 test -s "$WORK/pin"; cat "$WORK/pin"; } | "$cli" --config "$CONFIG" authorize >/dev/null
QUILLMERE_ARRIVAL_TIMES=$WORK/arrivals start_app
wait_until 200 dialog_open || fail "no connect dialog"
sleep 0.3
read -r dx dy _ _ < <(window_geometry "$(dialog_id)")
xdotool mousemove $((dx + 2 + (59 + 19) * 2)) $((dy + 2 + (51 + 7) * 2)) click 1
wait_until 100 dialog_closed || fail "Connect did not close the dialog"
sleep 6  # the lanes fill
measure "50 entries crossing (a line every 80 ms)"
stop_app
if [ -s "$WORK/arrivals" ]; then
  sort -n "$WORK/arrivals" | awk '{ v[NR] = $1 } END {
    if (NR) printf "arrival to first present: %d entries, p50 %d ms, p99 %d ms, max %d ms\n",
      NR, v[int(NR * 0.5) + 1], v[int(NR * 0.99) + 1], v[NR] }'
fi
