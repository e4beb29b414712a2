#!/usr/bin/env bash
# Against the local Misskey double (tests/ws-double): the MiAuth token comes
# through the settings file (quillmere-cli authorize with the page allowed),
# the overlay connects from the connect dialog to the streaming API's
# hashtag channel, the tray icon turns green, a note from the double
# crosses the top lane, a post typed in the input box reaches notes/create
# as the exact body, and the tray turns amber when the double goes away.
. "$(dirname "$0")/lib.sh"
if [ -z "${QUILLMERE_WS_DOUBLE:-}" ]; then echo "SKIP: no WebSocket double"; exit 77; fi
if [ -z "${QUILLMERE_CLI:-}" ]; then echo "SKIP: no quillmere-cli"; exit 77; fi
command -v trayer >/dev/null || { echo "SKIP: trayer is missing"; exit 77; }
command -v curl >/dev/null || { echo "SKIP: curl is missing"; exit 77; }
start_session
unset DBUS_SESSION_BUS_ADDRESS  # no credential store: the token stays in the file
trayer --edge top --align right --widthtype pixel --width 100 --height 28 --transparent false \
  >"$WORK/trayer.log" 2>&1 &
PIDS+=($!)
# One post at once, then one every 30 s: one entry to follow across.
QM_WS_DOUBLE_INTERVAL_MS=30000 "$QUILLMERE_WS_DOUBLE" "$WORK/ready" "$WORK/double.log" >"$WORK/double.out" 2>&1 &
DOUBLE_PID=$!
PIDS+=($DOUBLE_PID)
wait_until 200 test -s "$WORK/ready" || fail "the double did not start"
read -r HOST CA <"$WORK/ready"
printf '[deployment]\nca_file=%s\n' "$CA" >"$WORK/deployment.ini"
write_config window_x=0 window_y=0 window_w=800 window_h=300 scroll_time=10000 hashtag="#quillmere" \
  source=misskey instance="$HOST"
# quillmere-cli authorize: the MiAuth page opened (the double allows the
# session), then Enter.
mkfifo "$WORK/enter"
"$QUILLMERE_CLI" --config "$CONFIG" authorize <"$WORK/enter" >"$WORK/cli.out" 2>"$WORK/cli.err" &
CLI_PID=$!
exec 9>"$WORK/enter"
wait_until 200 test -s "$WORK/cli.out" || fail "no MiAuth address"
curl -s --cacert "$CA" "$(head -n 1 "$WORK/cli.out")" >/dev/null || fail "the MiAuth page did not open"
echo >&9
exec 9>&-
wait "$CLI_PID" || fail "quillmere-cli authorize: $(cat "$WORK/cli.err")"
grep -q "token issued" "$WORK/double.log" || fail "no token at the double"
start_app
wait_until 200 tray_icon || fail "no tray icon"
sleep 0.5
read -r ix iy iw ih < <(window_geometry "$(tray_icon)")
cx=$((ix + iw / 2)) cy=$((iy + ih / 2))
[ "$(pixel "$cx" $((cy + 6)))" = "$TRAY_GREY" ] || fail "before connecting the icon is $(pixel "$cx" $((cy + 6)))"
press_connect
wait_until 200 grep -qx "upgrade /streaming?i=MISSKEYTOKEN0123" "$WORK/double.log" || fail "no stream with the token"
wait_until 200 grep -q '^received {"type":"connect","body":{"channel":"hashtag","id":"[0-9a-f]*","params":{"q":\[\["quillmere"\]\]}}}$' \
  "$WORK/double.log" || fail "no hashtag channel: $(grep received "$WORK/double.log")"
tray_saw "$TRAY_GREEN" 300 || fail "the icon never turned green ($(pixel "$cx" $((cy + 6))))"
expect_entry_crosses 10000
xdotool mousemove 400 150 click 1
sleep 0.5
xdotool type "hello from the overlay"
xdotool key Return
wait_until 200 grep -q "^posted: " "$WORK/double.log" || fail "no post arrived"
got=$(grep '^posted: ' "$WORK/double.log" | head -n 1)
[ "$got" = 'posted: {"text":"hello from the overlay #quillmere","visibility":"public"}' ] || fail "notes/create body: $got"
kill "$DOUBLE_PID"
tray_saw "$TRAY_AMBER" 300 || fail "the icon did not turn amber without the double ($(pixel "$cx" $((cy + 6))))"
kill -TERM "$APP_PID"
wait_app_exit
[ "$APP_STATUS" = 0 ] || fail "exit status $APP_STATUS"
[ "$(config_value source)" = "misskey" ] || fail "source $(config_value source)"
[ "$(config_value instance)" = "$HOST" ] || fail "instance $(config_value instance)"
awk -v s="[misskey:$HOST]" '$0==s{f=1;next} /^\[/{f=0} f&&/^auth=./{ok=1} END{exit ok?0:1}' "$CONFIG" || fail "no token kept"
echo "PASS"
