#!/usr/bin/env bash
# The Windows overlay's CPU per presented frame under Wine: quillmere.exe
# at 0,0 1920x1080 with a frame every 8 ms on a private X session (Xvfb
# 1920x1080x24, openbox, xcompmgr), connected to the bundled service, which
# sends a line of data/sample-feed.jsonl every 80 ms (4000 ms to cross:
# about 50 entries on screen). Two kinds of run, interleaved ROUNDS times
# (default 5): presents of what changed (UpdateLayeredWindowIndirect with
# the changed rectangle as prcDirty, as the program does) and whole
# presents (QM_WHOLE_PRESENTS=1: prcDirty is the whole frame). CPU is
# utime+stime from /proc/PID/stat over SECONDS_EACH (default 10) once the
# lanes have filled, of the program's process, of the prefix's wineserver,
# of the prefix's other Wine processes (explorer.exe, services.exe, ...),
# of Xvfb and of xcompmgr; frames are the timer frames in that window
# (QUILLMERE_FRAME_TIMES). Then the medians of each kind.
#
# Usage (after a win build and a linux build, for the service):
#   bash bench/wine_overlay_cpu.sh [WIN_BUILD_DIR] [LINUX_BUILD_DIR]
# Environment: ROUNDS, SECONDS_EACH, FEED_MS, DRAW_MS.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
win_build=${1:-$root/build/win}
linux_build=${2:-$root/build/linux}
EXE=$win_build/apps/quillmere/quillmere.exe
CLI=$win_build/tools/quillmere-cli/quillmere-cli.exe
SERVICE=$linux_build/tools/quillmere-service/quillmere-service
SOURCE_DIR=$root
rounds=${ROUNDS:-5}
seconds=${SECONDS_EACH:-10}
feed_ms=${FEED_MS:-80}
draw_ms=${DRAW_MS:-8}
fill_s=6

# shellcheck source=../tests/e2e-win/session.sh
source "$root/tests/e2e-win/session.sh"
begin_work winbench program:"$EXE" program:"$CLI" host:"$SERVICE" tool:Xvfb tool:openbox \
  tool:xcompmgr tool:xdotool tool:wine tool:python3

hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
sum_ticks() {
  local s=0 p
  for p in "$@"; do s=$((s + $(ticks "$p"))); done
  echo $s
}
mono_us() { python3 -c 'import time; print(time.monotonic_ns() // 1000)'; }
# The processes whose environment names this prefix.
prefix_pids() {
  local p
  for p in /proc/[0-9]*; do
    { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && echo "${p#/proc/}"
  done
}
# The program's processes, wineserver, and the rest of the prefix's.
classify() {
  app_pids= server_pids= other_pids=
  local p cmd
  for p in $(prefix_pids); do
    cmd=$({ tr '\0' ' ' <"/proc/$p/cmdline"; } 2>/dev/null)
    case $cmd in
      *quillmere.exe*) app_pids="$app_pids $p" ;;
      *wineserver*) server_pids="$server_pids $p" ;;
      *timeout*|*bash*|"") ;;
      *) other_pids="$other_pids $p" ;;
    esac
  done
}

QM_E2E_WIN_SCREEN=1920x1080x24 start_x
log "display $DISPLAY"
start_service "$root/data/sample-feed.jsonl" "$feed_ms"
make_prefix "$WORK/prefix"
trust_certificate "$CA_FILE"
cp "$EXE" "$WORK/app/quillmere.exe"
cp "$CLI" "$WORK/app/quillmere-cli.exe"
# The token stays in the settings file, so that every run reads the same.
export QUILLMERE_SECRET_STORE=none
{
  printf '[config]\r\nwindow_x=0\r\nwindow_y=0\r\nwindow_w=1920\r\nwindow_h=1080\r\n'
  printf 'draw_interval=%s\r\nscroll_time=4000\r\nhashtag=#quillmere\r\nhashtag_00=#quillmere\r\n' "$draw_ms"
} >"$WORK/app/quillmere.ini"
{
  for _ in $(seq 300); do [ -s "$WORK/pin" ] && break; sleep 0.1; done
  cat "$WORK/pin"
} | (cd "$WORK/app" && timeout -k 5 90 wine quillmere-cli.exe --config quillmere.ini authorize) \
  >"$WORK/authorize.out" 2>&1 || fail "authorize: $(cat "$WORK/authorize.out")"
[ -n "$(ini_value "$WORK/app/quillmere.ini" auth)" ] || fail "no token in the settings file"
cp "$WORK/app/quillmere.ini" "$WORK/authorised.ini"
xvfb_pid=$XVFB_PID compositor_pid=$XCOMPMGR_PID
results=$WORK/results
: >"$results"

# run KIND (partial or whole): one line into $results.
run() {
  local kind=$1 env_whole=
  [ "$kind" = whole ] && env_whole=QM_WHOLE_PRESENTS=1
  cp "$WORK/authorised.ini" "$WORK/app/quillmere.ini"
  rm -f "$WORK/frames.txt" "$WORK/app-rc"
  (
    cd "$WORK/app" || exit 1
    env $env_whole QUILLMERE_FRAME_TIMES='Z:'"$(echo "$WORK/frames.txt" | tr / '\\')" \
      timeout -k 5 120 wine quillmere.exe >"$WORK/app.log" 2>&1
    echo $? >"$WORK/app-rc"
  ) &
  APP_PID=$!
  local connect
  connect=$(wait_window 'Quillmere < version0.32 >' 60) || fail "no connect dialog"
  focus_window "$connect"
  xdotool key Return
  wait_window_gone 'Quillmere < version0.32 >' 20 || fail "the connect dialog did not end"
  sleep "$fill_s"
  classify
  [ -n "$app_pids" ] || fail "no quillmere.exe process"
  local a0 s0 o0 x0 c0 t0 a1 s1 o1 x1 c1 t1
  a0=$(sum_ticks $app_pids) s0=$(sum_ticks $server_pids) o0=$(sum_ticks $other_pids)
  x0=$(ticks "$xvfb_pid") c0=$(ticks "$compositor_pid") t0=$(mono_us)
  sleep "$seconds"
  a1=$(sum_ticks $app_pids) s1=$(sum_ticks $server_pids) o1=$(sum_ticks $other_pids)
  x1=$(ticks "$xvfb_pid") c1=$(ticks "$compositor_pid") t1=$(mono_us)
  # 終了 from the overlay's menu: the frame record is written at the end.
  choose_menu 960 540 Up Return || fail "no context menu"
  for _ in $(seq 300); do [ -s "$WORK/app-rc" ] && break; sleep 0.1; done
  [ -s "$WORK/app-rc" ] || fail "the program did not end"
  APP_PID=
  [ -s "$WORK/frames.txt" ] || fail "no frame record"
  # The frames' clock is the program's (QueryPerformanceCounter), not ours:
  # the frames of the window are counted from the program's steady frame
  # rate (from the lanes' filling to a second before the menu) over the
  # window's length.
  python3 - "$WORK/frames.txt" "$kind" "$seconds" $((t1 - t0)) $((a1 - a0)) $((s1 - s0)) $((o1 - o0)) \
    $((x1 - x0)) $((c1 - c0)) "$hz" >>"$results" <<'PY'
import sys
path, kind, seconds, span_us = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
a, s, o, x, c, hz = map(int, sys.argv[5:11])
starts = [int(l.split()[0]) for l in open(path) if l.strip()]
lengths = sorted(int(l.split()[1]) / 1000 for l in open(path) if l.strip())
# The steady part: from the lanes' filling to the menu (the last second and
# the first fill time are left out), its frame rate.
t_first, t_last = starts[0], starts[-1]
steady = [t for t in starts if t_first + 6.5e6 <= t <= t_last - 1.5e6]
fps = (len(steady) - 1) / ((steady[-1] - steady[0]) / 1e6) if len(steady) > 1 else 0
frames = fps * span_us / 1e6
ms = 1000 / hz
def per(v):
    return v * ms / frames if frames else 0
print(kind, "%.1f" % fps, "%.3f %.3f %.3f %.3f %.3f" % (per(a), per(s), per(o), per(x), per(c)),
      "%.2f" % lengths[len(lengths) // 2])
PY
  tail -n1 "$results" | awk '{ printf "%-7s %6.1f frames/s; core-ms a frame: program %.3f, wineserver %.3f, other Wine %.3f, X server %.3f, compositor %.3f, together %.3f; frame p50 %.2f ms\n", $1, $2, $3, $4, $5, $6, $7, $3 + $4 + $5 + $6 + $7, $8 }'
}

for ((r = 1; r <= rounds; r++)); do
  run partial
  run whole
done

echo "medians of $rounds runs, core-ms a presented frame:"
for kind in partial whole; do
  awk -v k="$kind" '$1 == k' "$results" | python3 -c '
import sys, statistics
rows = [l.split() for l in sys.stdin]
col = lambda i: statistics.median(float(r[i]) for r in rows)
tot = statistics.median(sum(float(v) for v in r[2:7]) for r in rows)
print("  %-7s %6.1f frames/s  program %.3f  wineserver %.3f  other Wine %.3f  X server %.3f  compositor %.3f  together %.3f  frame p50 %.2f ms" % (
    rows[0][0], col(1), col(2), col(3), col(4), col(5), col(6), tot, col(7)))'
done
