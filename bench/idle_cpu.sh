#!/usr/bin/env bash
# The idle overlay's cost: not connected, nothing on screen, 1920x1080 with
# a frame every 8 ms, on a private X session (Xvfb 1920x1080x24, openbox,
# xcompmgr). For each build, ROUNDS times (default 5) in turn, over
# SECONDS_EACH (default 20): the program's CPU (utime+stime from
# /proc/PID/stat) and the X server's, as a share of one core, and the
# program's wake-ups a second (voluntary context switches of all its
# threads); then each build's medians.
# SCROLL_MODE=0 runs the list layout instead of the lanes.
# Usage (after a linux build):
#   bash bench/idle_cpu.sh [BUILD_DIR...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=("$root/build/linux")
rounds=${ROUNDS:-5}
seconds=${SECONDS_EACH:-20}
export QUILLMERE=${builds[0]}/apps/quillmere/quillmere
export QM_E2E_SCREEN=1920x1080x24
. "$root/tests/e2e/lib.sh"

hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
switches() {
  local s=0 t
  for t in /proc/"$1"/task/*; do s=$((s + $(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status"))); done
  echo $s
}
start_session
xserver=${PIDS[0]}
out=$WORK/idle
: >"$out"
for ((r = 1; r <= rounds; r++)); do
  for b in "${builds[@]}"; do
    export QUILLMERE=$b/apps/quillmere/quillmere
    write_config window_x=0 window_y=0 window_w=1920 window_h=1080 draw_interval=8 scroll_time=4000 \
      "scroll_mode=${SCROLL_MODE:-1}"
    start_app
    dismiss_connect_dialog
    sleep 3  # every timed text has faded
    a0=$(ticks "$APP_PID") x0=$(ticks "$xserver") w0=$(switches "$APP_PID")
    sleep "$seconds"
    a1=$(ticks "$APP_PID") x1=$(ticks "$xserver") w1=$(switches "$APP_PID")
    kill -TERM "$APP_PID"
    wait_app_exit
    awk -v b="$b" -v a=$((a1 - a0)) -v x=$((x1 - x0)) -v w=$((w1 - w0)) -v hz="$hz" -v s="$seconds" \
      'BEGIN { printf "%s %.3f %.3f %.1f\n", b, 100 * a / hz / s, 100 * x / hz / s, w / s }' >>"$out"
    tail -n1 "$out" | awk -v r="$r" '{ printf "round %d: program %.2f %% of a core, X server %.2f %%, %.1f wake-ups/s  %s\n", r, $2, $3, $4, $1 }'
  done
done
echo "medians of $rounds rounds:"
for b in "${builds[@]}"; do
  awk -v b="$b" '$1 == b' "$out" | python3 -c '
import sys, statistics
rows = [l.split() for l in sys.stdin]
m = lambda i: statistics.median(float(r[i]) for r in rows)
print("  program %.2f %% of a core  X server %.2f %%  %.1f wake-ups/s  %s" % (m(1), m(2), m(3), rows[0][0]))'
done
