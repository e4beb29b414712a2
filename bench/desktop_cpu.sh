#!/usr/bin/env bash
# The whole desktop's CPU per presented frame: the overlay against Debian's
# chromium showing bench/chromium/overlay.html, a page that scrolls the same
# texts (data/sample-feed.jsonl) with CSS transforms, on one private X
# session (Xvfb 1920x1080x24, openbox, xcompmgr) in one run, interleaved:
# overlay, page, overlay, page, ... ROUNDS times (default 5), medians.
#
# Both show an entry every FEED_MS (default 80) crossing 1920 px in 4000 ms
# (about 50 on screen), IPAGothic 54 px outlined; the overlay with
# hide_over off and draw_interval DRAW_MS (default 8). CPU is utime+stime
# from /proc/PID/stat of the overlay (or every process of chromium's tree),
# of Xvfb and of xcompmgr, over SECONDS (default 10) once the screen has
# filled. Frames: the overlay's timer frames (QUILLMERE_FRAME_TIMES), the
# page's requestAnimationFrame callbacks.
#
# Then the overlay alone, ROUNDS times each: 200 entries (an entry every
# 20 ms) for the frame period's p50/p99 and the frame's own time, and idle
# (connected to nothing, nothing on screen) for its CPU.
#
# Usage (after a linux build; chromium is installed here when missing):
#   bash bench/desktop_cpu.sh [BUILD_DIR]
# Environment: ROUNDS, SECONDS_EACH, FEED_MS, DRAW_MS, SKIP_CHROMIUM=1, SHOTS=DIR,
# COMPARE_PUT_IMAGE=1 (each round also runs the overlay presenting an
# XShmPutImage a box instead of copies from a shared pixmap: busy_put),
# COMPARE_BOXES="V ..." (each round also runs the overlay with
# QM_X11_BOXES=V for each V: "clip" copies the changed rectangles
# themselves, clipped; "4096,65536" one box around them all; busy_V; and,
# after the 50-entry rounds, ROUNDS of a sparser screen, an entry every
# 200 ms (about 20 on screen), the default and each V: busy20, busy20_V),
# OTHER_BUILD=DIR (each round, the 50- and 200-entry ones, also runs the
# overlay of another build, e.g. one of the tree before a change:
# busy_other, busy200_other),
# WITHOUT_COMPOSITOR=1 (each round also runs the overlay with xcompmgr
# stopped for the run: busy_alone, the X server's work without a
# compositor's passes),
# SCROLL_MODE=0 (the overlay shows the list layout instead of the lanes;
# with FEED_MS of seconds the list stands still between entries),
# PERF_X=DIR (perf records the X server through each overlay run, into
# DIR/KIND.TIME.data, for perf report; the X server's CPU then includes
# perf's own sampling)
# (a screenshot of each kind of run, as its window begins).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/linux}
export QUILLMERE=$build/apps/quillmere/quillmere
export QUILLMERE_SERVICE=$build/tools/quillmere-service/quillmere-service
cli=$build/tools/quillmere-cli/quillmere-cli
rounds=${ROUNDS:-5}
seconds=${SECONDS_EACH:-10}
feed_ms=${FEED_MS:-80}
draw_ms=${DRAW_MS:-8}
fill_s=6  # the screen fills: 4000 ms to cross, and a little more

for tool in Xvfb openbox xcompmgr xdotool xwininfo python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$QUILLMERE" ] || { echo "bench: no overlay at $QUILLMERE (build first)" >&2; exit 1; }
[ -z "${OTHER_BUILD:-}" ] || [ -x "$OTHER_BUILD/apps/quillmere/quillmere" ] ||
  { echo "bench: no overlay at $OTHER_BUILD/apps/quillmere/quillmere" >&2; exit 1; }
if [ -z "${SKIP_CHROMIUM:-}" ] && ! command -v chromium >/dev/null; then
  echo "bench: Debian's chromium is needed for the comparison (this benchmark only); installing it" >&2
  sudo_cmd=
  [ "$(id -u)" -eq 0 ] || sudo_cmd=sudo
  $sudo_cmd apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends chromium >&2
fi

export QM_E2E_SCREEN=1920x1080x24
. "$root/tests/e2e/lib.sh"

hz=$(getconf CLK_TCK)
mono_us() { python3 -c 'import time; print(time.monotonic_ns() // 1000)'; }
wall_ms() { date +%s%3N; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
# The process and every descendant of it.
tree_pids() {
  local all=" $1 " grew=1 pid ppid
  while [ $grew = 1 ]; do
    grew=0
    while read -r pid ppid; do
      case "$all" in *" $ppid "*) case "$all" in *" $pid "*) ;; *) all="$all$pid "; grew=1 ;; esac ;; esac
    done < <(ps -e -o pid=,ppid=)
  done
  echo $all
}
tree_ticks() {
  local sum=0 p
  for p in $(tree_pids "$1"); do sum=$((sum + $(ticks "$p"))); done
  echo $sum
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "nan" }'; }

start_session
xvfb_pid=${PIDS[0]}
compositor_pid=${PIDS[2]}
results=$WORK/results
: >"$results"

base_config() {
  write_config window_x=0 window_y=0 window_w=1920 window_h=1080 "draw_interval=$draw_ms" \
    scroll_time=4000 "scroll_mode=${SCROLL_MODE:-1}" hide_over=0 font_name=IPAGothic font_size=54 edge_mode=1 \
    hide_hashtag=0 hide_userid=0 hide_url=0 hide_rtweet=0 hashtag=#quillmere hashtag_00=#quillmere "$@"
}

# service_for FEED_MS: a fresh service feeding a line every FEED_MS, and a
# settings file authorised with it (kept as $WORK/authorised.ini).
service_pid=
service_for() {
  if [ -n "$service_pid" ]; then kill "$service_pid"; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$WORK/state" "$WORK/ready" "$WORK/pin"
  start_service --feed "$root/data/sample-feed.jsonl" --feed-interval-ms "$1" --quiet
  service_pid=${PIDS[${#PIDS[@]}-1]}
  base_config
  { wait_until 200 test -s "$WORK/pin"; cat "$WORK/pin"; } | "$cli" --config "$CONFIG" authorize >/dev/null
  cp "$CONFIG" "$WORK/authorised.ini"
}

# overlay_run KIND: one overlay run, connected (KIND busy) or not (idle);
# appends "KIND frames app_ticks x_ticks comp_ticks seconds p50 p99 frame_p50 frame_p99".
overlay_run() {
  local kind=$1 times=$WORK/frames.txt
  rm -f "$times"
  if [ "$kind" = idle ]; then base_config; else cp "$WORK/authorised.ini" "$CONFIG"; fi
  QUILLMERE_FRAME_TIMES=$times QUILLMERE_PRESENT_STATS=1 start_app
  wait_until 200 dialog_open || fail "no connect dialog"
  sleep 0.3
  if [ "$kind" = idle ]; then
    xdotool key Escape
    wait_until 100 dialog_closed || fail "Escape did not close the connect dialog"
    sleep 3  # every timed text has faded
  else
    click_connect
    sleep "$fill_s"
  fi
  local a0 x0 c0 t0 a1 x1 c1 t1
  [ -z "${SHOTS:-}" ] || import -window root "$SHOTS/$kind.png"
  a0=$(ticks "$APP_PID") x0=$(ticks "$xvfb_pid") c0=$(ticks "$compositor_pid") t0=$(mono_us)
  if [ -n "${PERF_X:-}" ]; then
    # Where the X server's time goes while this overlay runs.
    mkdir -p "$PERF_X"
    perf record -q -F 2000 -g -o "$PERF_X/$kind.$(date +%s).data" -p "$xvfb_pid" -- sleep "$seconds" \
      >/dev/null 2>&1 || sleep "$seconds"
  else
    sleep "$seconds"
  fi
  a1=$(ticks "$APP_PID") x1=$(ticks "$xvfb_pid") c1=$(ticks "$compositor_pid") t1=$(mono_us)
  kill -TERM "$APP_PID"
  wait_app_exit
  # What the partial presents sent: boxes a present and their share of the
  # frame (over the whole run).
  local boxes
  boxes=$(sed -n 's/^present boxes: .* and \([0-9.]*\) boxes a present, boxes \([0-9.]*\) of the frame$/\1 \2/p' "$WORK/app.log")
  # Timer frames that began inside the window; their periods and lengths.
  python3 - "$times" "$t0" "$t1" "$kind" $((a1 - a0)) $((x1 - x0)) $((c1 - c0)) ${boxes:-0 0} >>"$results" <<'PY'
import sys
path, t0, t1, kind, a, x, c = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], *sys.argv[5:8]
boxes, box_share = sys.argv[8], sys.argv[9]
starts, lengths, pixels = [], [], 0
for line in open(path):
    f = line.split()
    s, d = int(f[0]), int(f[1])
    if t0 <= s <= t1:
        starts.append(s)
        lengths.append(d / 1000)
        pixels += int(f[2]) if len(f) > 2 else 0
periods = sorted((b - a) / 1000 for a, b in zip(starts, starts[1:]))
lengths.sort()
def q(v, f):
    return v[min(len(v) - 1, int(len(v) * f))] if v else 0
print(kind, len(starts), a, x, c, "%.3f" % ((t1 - t0) / 1e6), "%.2f %.2f %.2f %.2f" % (
    q(periods, 0.5), q(periods, 0.99), q(lengths, 0.5), q(lengths, 0.99)), pixels, boxes, box_share)
PY
}

# chromium_run: the page; appends "page frames tree_ticks x_ticks comp_ticks seconds".
chromium_run() {
  local dir=$WORK/chromium log=$WORK/chromium.log sandbox=
  rm -rf "$dir"
  # As root chromium refuses to start with its sandbox (only then without).
  [ "$(id -u)" -ne 0 ] || sandbox=--no-sandbox
  chromium $sandbox --user-data-dir="$dir" --no-first-run --no-default-browser-check \
    --disable-background-networking --disable-component-update --disable-sync \
    --password-store=basic --window-position=0,0 --window-size=1920,1080 --kiosk \
    --enable-logging=stderr --v=0 \
    "file://$WORK/page/overlay.html?interval=$feed_ms&scroll=4000&size=54" >"$log" 2>&1 &
  local pid=$!
  PIDS+=($pid)
  wait_until 400 grep -q qmframes "$log" || fail "the page did not start (see $log)"
  sleep "$fill_s"
  local b0 x0 c0 w0 b1 x1 c1 w1
  [ -z "${SHOTS:-}" ] || import -window root "$SHOTS/page.png"
  b0=$(tree_ticks "$pid") x0=$(ticks "$xvfb_pid") c0=$(ticks "$compositor_pid") w0=$(wall_ms)
  sleep "$seconds"
  b1=$(tree_ticks "$pid") x1=$(ticks "$xvfb_pid") c1=$(ticks "$compositor_pid") w1=$(wall_ms)
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  # The frame counts logged nearest the window's ends.
  grep -o 'qmframes [0-9]* [0-9]*' "$log" | awk -v w0="$w0" -v w1="$w1" -v b=$((b1 - b0)) \
    -v x=$((x1 - x0)) -v c=$((c1 - c0)) '
    { f = $2; t = $3
      if (!s0 || (t - w0) ^ 2 < (t0 - w0) ^ 2) { s0 = 1; t0 = t; f0 = f }
      if (!s1 || (t - w1) ^ 2 < (tt1 - w1) ^ 2) { s1 = 1; tt1 = t; f1 = f } }
    END { printf "page %d %d %d %d %.3f\n", (f1 - f0) * (w1 - w0) / (tt1 - t0 > 0 ? tt1 - t0 : 1), b, x, c, (w1 - w0) / 1000 }' >>"$results"
}

if [ -z "${SKIP_CHROMIUM:-}" ]; then
  mkdir -p "$WORK/page"
  cp "$root/bench/chromium/overlay.html" "$WORK/page/"
  python3 - "$root/data/sample-feed.jsonl" >"$WORK/page/texts.js" <<'PY'
import html, json, sys
texts = []
for line in open(sys.argv[1], encoding="utf-8"):
    try:
        post = json.loads(line)
    except ValueError:
        continue  # a blank line or a keep-alive
    if not isinstance(post, dict) or "text" not in post:
        continue
    # The posts the overlay shows: those tagged #quillmere, the entities decoded.
    tags = [t.get("text", "").lower() for t in post.get("entities", {}).get("hashtags", [])]
    if "quillmere" in tags:
        texts.append(html.unescape(post["text"]))
print("const TEXTS = " + json.dumps(texts, ensure_ascii=False) + ";")
PY
fi

service_for "$feed_ms"
for ((r = 0; r < rounds; r++)); do
  overlay_run busy
  [ -z "${COMPARE_PUT_IMAGE:-}" ] || QUILLMERE_X11_SHM_PIXMAPS=0 overlay_run busy_put
  [ -z "${OTHER_BUILD:-}" ] || QUILLMERE=$OTHER_BUILD/apps/quillmere/quillmere overlay_run busy_other
  for v in ${COMPARE_BOXES:-}; do QM_X11_BOXES=$v overlay_run "busy_$v"; done
  if [ -n "${WITHOUT_COMPOSITOR:-}" ]; then
    kill "$compositor_pid"; wait "$compositor_pid" 2>/dev/null || true
    compositor_pid=0  # no such process: the compositor column reads 0
    overlay_run busy_alone
    xcompmgr -n >"$WORK/xcompmgr.log" 2>&1 &
    compositor_pid=$!
    PIDS+=($compositor_pid)
    sleep 0.5  # the compositor takes over the screen again
  fi
  [ -n "${SKIP_CHROMIUM:-}" ] || chromium_run
done
if [ -n "${COMPARE_BOXES:-}" ]; then
  service_for 200
  for ((r = 0; r < rounds; r++)); do
    overlay_run busy20
    for v in $COMPARE_BOXES; do QM_X11_BOXES=$v overlay_run "busy20_$v"; done
  done
fi
service_for 20
for ((r = 0; r < rounds; r++)); do
  overlay_run busy200
  [ -z "${OTHER_BUILD:-}" ] || QUILLMERE=$OTHER_BUILD/apps/quillmere/quillmere overlay_run busy200_other
done
kill "$service_pid"; wait "$service_pid" 2>/dev/null || true; service_pid=
for ((r = 0; r < rounds; r++)); do overlay_run idle; done

echo "# every run: kind frames app_ticks xvfb_ticks compositor_ticks seconds [period_p50 period_p99 frame_p50 frame_p99 (ms) presented_pixels boxes_a_present box_share]; ticks of 1/$hz s"
cat "$results"
echo
# Per kind, the medians of: frames a second, core-ms per frame (app, X, compositor, all), and for
# the overlay the frame period's p50/p99 and the frame's own p50/p99.
for kind in $(awk '!seen[$1]++ { print $1 }' "$results"); do
  grep -q "^$kind " "$results" || continue
  m() { grep "^$kind " "$results" | awk "{ $1 }" | median; }
  fps=$(m 'print $2 / $6')
  app=$(m "print \$3 * 1000 / $hz / (\$2 > 0 ? \$2 : 1)")
  xs=$(m "print \$4 * 1000 / $hz / (\$2 > 0 ? \$2 : 1)")
  comp=$(m "print \$5 * 1000 / $hz / (\$2 > 0 ? \$2 : 1)")
  all=$(m "print (\$3 + \$4 + \$5) * 1000 / $hz / (\$2 > 0 ? \$2 : 1)")
  share=$(m "print 100 * \$3 / $hz / \$6")
  desk=$(m "print 100 * (\$3 + \$4 + \$5) / $hz / \$6")
  if [ "$kind" = idle ]; then
    # Idle ticks present nothing (the bare frame is kept): only the shares.
    printf '%-8s app %.2f %% of a core, desktop %.2f %%\n' "$kind" "$share" "$desk"
    continue
  fi
  printf '%-8s %7.1f frames/s  core-ms per frame: app %.2f  X %.2f  compositor %.2f  desktop %.2f  |  app %.2f %% of a core, desktop %.2f %%' \
    "$kind" "$fps" "$app" "$xs" "$comp" "$all" "$share" "$desk"
  if [ "$kind" != page ]; then
    printf '  |  period p50 %.2f p99 %.2f ms, frame p50 %.2f p99 %.2f ms' \
      "$(m 'print $7')" "$(m 'print $8')" "$(m 'print $9')" "$(m 'print $10')"
    # What a frame handed to the window (of the 1920x1080 frame), and the
    # X server's and compositor's CPU for each pixel handed over.
    printf '  |  presented %.3f of the frame a frame, X+compositor %.2f ns a presented pixel' \
      "$(m 'print $11 / 2073600 / ($2 > 0 ? $2 : 1)')" \
      "$(m "print (\$4 + \$5) * 1e9 / $hz / (\$11 > 0 ? \$11 : 1)")"
    printf '  |  %.2f boxes a present, covering %.3f of the frame' "$(m 'print $12')" "$(m 'print $13')"
  fi
  echo
done
