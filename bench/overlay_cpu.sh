#!/usr/bin/env bash
# CPU used by the overlay at 1920x1080 with a frame every 8 ms, over
# BENCH_SECONDS (default 30) each: idle (nothing on screen, not
# connected), then connected to the bundled service with about 50 entries
# crossing (a feed line every 80 ms, 4000 ms to cross). CPU is utime+stime
# from /proc/PID/stat, of the overlay and, beside it, of the X server
# (Xvfb, 1920x1080x24) and the compositor (xcompmgr; openbox manages the
# windows). The busy runs count the frames through QUILLMERE_FRAME_TIMES
# and give each process's CPU per frame (core-ms), and record, through
# QUILLMERE_ARRIVAL_TIMES, the time from each entry's arrival to the end of
# the first frame presented with it.
#
# Given several builds, it compares them: BENCH_RUNS rounds (default 5),
# each running the busy measurement once for every build in turn (so the
# builds share whatever the machine does meanwhile), then the medians of
# each build's runs. The idle measurement runs once a build in the first
# round (BENCH_IDLE=0 leaves it out).
# Usage (after a linux build):
#   bash bench/overlay_cpu.sh [BUILD_DIR...]
#   BENCH_SECONDS=20 BENCH_RUNS=5 bash bench/overlay_cpu.sh OLD_BUILD build/linux
# A build directory needs apps/quillmere/quillmere; the service and the
# command-line tool are taken from the first one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=("$root/build/linux")
service=${builds[0]}/tools/quillmere-service/quillmere-service
cli=${builds[0]}/tools/quillmere-cli/quillmere-cli
seconds=${BENCH_SECONDS:-30}
runs=${BENCH_RUNS:-5}
[ ${#builds[@]} -gt 1 ] || runs=${BENCH_RUNS:-1}
export QUILLMERE=${builds[0]}/apps/quillmere/quillmere
export QM_E2E_SCREEN=1920x1080x24
. "$root/tests/e2e/lib.sh"

hz=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
mono_us() { python3 -c 'import time; print(time.monotonic_ns() // 1000)'; }
stop_app() {
  kill -TERM "$APP_PID"
  wait_app_exit
}

start_session
XSERVER_PID=${PIDS[0]}
COMPOSITOR_PID=${PIDS[2]}

# idle BUILD: the overlay's CPU share of one core over $seconds.
idle() {
  export QUILLMERE=$1/apps/quillmere/quillmere
  write_config window_x=0 window_y=0 window_w=1920 window_h=1080 draw_interval=8 scroll_time=4000
  start_app
  dismiss_connect_dialog
  sleep 3  # every timed text has faded
  local a b
  a=$(cpu_ticks "$APP_PID")
  sleep "$seconds"
  b=$(cpu_ticks "$APP_PID")
  awk -v a="$a" -v b="$b" -v hz="$hz" -v s="$seconds" -v w="$1" \
    'BEGIN { printf "idle, nothing on screen   %6.2f %% of one core (%d ticks of 1/%d s in %d s)  %s\n", 100 * (b - a) / hz / s, b - a, hz, s, w }'
  stop_app
}

"$service" --state-dir "$WORK/state" --deployment "$WORK/deployment.ini" --ready-file "$WORK/ready" \
  --feed "$root/data/sample-feed.jsonl" --feed-interval-ms 80 --auto-pin "$WORK/pin" --quiet \
  >"$WORK/service.log" 2>&1 &
PIDS+=($!)
wait_until 200 test -s "$WORK/ready" || fail "the service did not start"
busy_config() {
  write_config window_x=0 window_y=0 window_w=1920 window_h=1080 draw_interval=8 scroll_time=4000 \
    hashtag=#quillmere hashtag_00=#quillmere
}
busy_config
{ wait_until 200 test -s "$WORK/pin"; cat "$WORK/pin"; } | "$cli" --config "$CONFIG" authorize >/dev/null
cp "$CONFIG" "$WORK/authorised.ini"

# busy BUILD RUN: one line "build run frames fps overlay xserver compositor"
# (CPU in core-ms per frame) into $WORK/busy, and a readable line.
busy() {
  export QUILLMERE=$1/apps/quillmere/quillmere
  cp "$WORK/authorised.ini" "$CONFIG"
  rm -f "$WORK/frames" "$WORK/arrivals"
  QUILLMERE_FRAME_TIMES=$WORK/frames QUILLMERE_ARRIVAL_TIMES=$WORK/arrivals start_app
  wait_until 200 dialog_open || fail "no connect dialog"
  sleep 0.3
  read -r dx dy _ _ < <(window_geometry "$(dialog_id)")
  xdotool mousemove $((dx + 2 + (59 + 19) * 2)) $((dy + 2 + (51 + 7) * 2)) click 1
  wait_until 100 dialog_closed || fail "Connect did not close the dialog"
  sleep 6  # the lanes fill
  local t0 t1 a0 a1 x0 x1 c0 c1
  t0=$(mono_us); a0=$(cpu_ticks "$APP_PID"); x0=$(cpu_ticks "$XSERVER_PID"); c0=$(cpu_ticks "$COMPOSITOR_PID")
  sleep "$seconds"
  t1=$(mono_us); a1=$(cpu_ticks "$APP_PID"); x1=$(cpu_ticks "$XSERVER_PID"); c1=$(cpu_ticks "$COMPOSITOR_PID")
  stop_app
  local frames
  frames=$(awk -v a="$t0" -v b="$t1" '$1 >= a && $1 < b { n++ } END { print n + 0 }' "$WORK/frames")
  [ "$frames" -gt 0 ] || fail "no frames recorded"
  awk -v w="$1" -v r="$2" -v f="$frames" -v us=$((t1 - t0)) -v hz="$hz" \
    -v a=$((a1 - a0)) -v x=$((x1 - x0)) -v c=$((c1 - c0)) 'BEGIN {
      ms = 1000 / hz
      printf "%s %d %d %.1f %.3f %.3f %.3f\n", w, r, f, f / (us / 1e6), a * ms / f, x * ms / f, c * ms / f
    }' >>"$WORK/busy"
  tail -n1 "$WORK/busy" | awk '{ printf "run %d, 50 entries crossing: %d frames, %.1f a second; core-ms a frame: overlay %.3f, X server %.3f, compositor %.3f, together %.3f  %s\n", $2, $3, $4, $5, $6, $7, $5 + $6 + $7, $1 }'
  if [ -s "$WORK/arrivals" ]; then
    sort -n "$WORK/arrivals" | awk '{ v[NR] = $1 } END {
      if (NR) printf "  arrival to first present: %d entries, p50 %d ms, p99 %d ms, max %d ms\n",
        NR, v[int(NR * 0.5) + 1], v[int(NR * 0.99) + 1], v[NR] }'
  fi
}

for ((r = 1; r <= runs; r++)); do
  for b in "${builds[@]}"; do
    if [ "$r" -eq 1 ] && [ "${BENCH_IDLE:-1}" != 0 ]; then idle "$b"; fi
    busy "$b" "$r"
  done
done

echo "medians of $runs runs, 50 entries crossing, core-ms a presented frame:"
for b in "${builds[@]}"; do
  awk -v w="$b" '$1 == w' "$WORK/busy" | awk '
    function median(col,   i, j, t, n, v) {
      n = 0
      for (i = 1; i <= NR; i++) v[++n] = row[i, col]
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    { for (k = 1; k <= 7; k++) row[NR, k] = $k; total[NR] = $5 + $6 + $7; name = $1 }
    END {
      for (i = 1; i <= NR; i++) row[i, 8] = total[i]
      printf "  overlay %.3f  X server %.3f  compositor %.3f  together %.3f  (%.1f frames a second)  %s\n",
        median(5), median(6), median(7), median(8), median(4), name
    }'
done
