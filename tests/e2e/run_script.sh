#!/usr/bin/env bash
# scripts/run.sh with a display (authorising without asking): the overlay
# comes up with the hashtag filled in, entries cross it after Connect, a
# post from the input box reaches the service, SIGTERM ends the script with
# 0, and nothing is written under the user's own ~/.config/quillmere.
. "$(dirname "$0")/lib.sh"
if [ -z "${QUILLMERE_SERVICE:-}" ]; then echo "SKIP: no bundled service"; exit 77; fi
start_session
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$(dirname "$QUILLMERE")/../.." && pwd)
home=$WORK/home
mkdir -p "$home/.config"
HOME=$home QUILLMERE_SKIP_SETUP=1 QUILLMERE_BUILD_DIR=$build QUILLMERE_DEMO_AUTO_PIN=1 \
  env -u XDG_CONFIG_HOME -u XDG_STATE_HOME bash "$root/scripts/run.sh" >"$WORK/app.log" 2>&1 &
RUN_PID=$!
PIDS+=($RUN_PID)
wait_until 400 overlay_id || fail "no overlay window"
APP_PID=$(pgrep -P "$RUN_PID" -x quillmere) || fail "no quillmere under run.sh"
demo=$home/.local/state/quillmere-demo
[ "$(sed -n 's/^hashtag=//p' "$demo/quillmere.ini")" = "#quillmere" ] || fail "no hashtag in the demo settings"
[ -n "$(sed -n 's/^auth=//p' "$demo/quillmere.ini")" ] || fail "not authorised before the overlay started"
[ -s "$demo/deployment.ini" ] || fail "no deployment file in the demo folder"
wait_until 200 dialog_open || fail "no connect dialog"
sleep 0.3
# Connect with the hashtag already in the combo box.
click_connect
read -r ox oy ow _ < <(window_geometry "$(overlay_id)")
lane_has_text() {
  import -window root "$WORK/lane.png"
  local max
  max=$(convert "$WORK/lane.png" -crop "${ow}x24+$ox+$((oy + 2))" -colorspace gray \
    -format '%[fx:int(maxima*255)]' info:)
  [ "$max" -gt 200 ]
}
wait_until 400 lane_has_text || fail "no entry crossed the top lane"
# A post from the input box reaches the service and its streams.
xdotool mousemove $((ox + ow / 2)) $((oy + 150)) click 1
sleep 0.5
xdotool type "hello from the demo"
xdotool key Return
wait_until 200 grep -q "handed to the streams" "$demo/service.log" || fail "no post arrived"
kill -TERM "$APP_PID"
for ((n=0; n<200; n++)); do kill -0 "$RUN_PID" 2>/dev/null || break; sleep 0.05; done
set +e; wait "$RUN_PID"; status=$?; set -e
[ "$status" = 0 ] || fail "run.sh ended with $status"
[ ! -e "$home/.config/quillmere" ] || fail "run.sh wrote into ~/.config/quillmere: $(ls -A "$home/.config/quillmere")"
[ "$(stat -c %a "$demo")" = 700 ] || fail "demo folder mode $(stat -c %a "$demo")"
echo "PASS"
