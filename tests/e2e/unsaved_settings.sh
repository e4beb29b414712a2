#!/usr/bin/env bash
# A read-only settings file is kept as it is: the run goes on, SIGTERM ends
# it, one line on standard error names the file and the reason, and the
# exit status is 2. A FIFO in the settings file's place is refused at once:
# status 1, the FIFO left as it is.
. "$(dirname "$0")/lib.sh"
start_session
write_config window_x=100 window_y=50 window_w=400 window_h=300
chmod 0444 "$CONFIG"
before=$(cat "$CONFIG")
start_app
dismiss_connect_dialog
kill -TERM "$APP_PID"
wait_app_exit
[ "$APP_STATUS" = 2 ] || fail "exit status $APP_STATUS after a save that could not be made"
lines=$(grep -c "^quillmere: the settings could not be saved: $CONFIG: read-only file$" "$WORK/app.log" || true)
[ "$lines" = 1 ] || fail "the failed save was not reported once on standard error"
[ "$(cat "$CONFIG")" = "$before" ] || fail "the read-only settings file was changed"
[ "$(stat -c %a "$CONFIG")" = 444 ] || fail "settings file mode $(stat -c %a "$CONFIG")"

fifo="$WORK/fifo.ini"
mkfifo "$fifo"
set +e
timeout 20 "$QUILLMERE" --config "$fifo" >"$WORK/fifo.log" 2>&1
status=$?
set -e
[ "$status" = 1 ] || fail "status $status with a FIFO for the settings file ($(cat "$WORK/fifo.log"))"
grep -q "^quillmere: the settings file cannot be used: $fifo: not a regular file$" "$WORK/fifo.log" ||
  fail "no message for the FIFO: $(cat "$WORK/fifo.log")"
[ -p "$fifo" ] || fail "the FIFO was replaced"
echo "PASS"
