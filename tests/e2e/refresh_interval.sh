#!/usr/bin/env bash
# draw_interval=0: the frame timer runs at the refresh rate of the overlay's
# monitor. Xvfb's one RandR mode has no timings, so the rate is not known
# and counts as 60 Hz: a frame every 17 ms (8 ms with draw_interval=8, for
# comparison). The period is the median of the timer frames' start to start
# (QUILLMERE_FRAME_TIMES), which runs on an absolute schedule. 終了 keeps
# the 0 in the settings file.
. "$(dirname "$0")/lib.sh"
start_session
# median_period_us FILE: the median of the differences of the first column.
median_period_us() {
  awk 'NR > 1 { print $1 - last } { last = $1 }' "$1" | sort -n |
    awk '{ v[NR] = $1 } END { print NR ? v[int((NR + 1) / 2)] : 0 }'
}
for want in "0 17000" "8 8000"; do
  set -- $want
  write_config window_x=0 window_y=0 window_w=400 window_h=300 "draw_interval=$1"
  QUILLMERE_FRAME_TIMES=$WORK/frames-$1 start_app
  dismiss_connect_dialog
  sleep 1.5
  exit_by_menu 200 150
  [ "$(config_value draw_interval)" = "$1" ] || fail "draw_interval saved as $(config_value draw_interval)"
  [ -s "$WORK/frames-$1" ] || fail "no frame times written"
  period=$(median_period_us "$WORK/frames-$1")
  [ "$period" -ge $(($2 - 1000)) ] && [ "$period" -le $(($2 + 1000)) ] ||
    fail "draw_interval=$1: a frame every $period us, not about $2"
done
echo "PASS"
