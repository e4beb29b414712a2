#!/usr/bin/env bash
# 認証 against a service that sends a status line and then nothing: the
# exchange runs on a worker under a small progress window, the overlay
# keeps answering (its menu opens), Cancel ends the wait, and SIGTERM ends
# the program within 3000 ms while the request-token exchange hangs, and
# again while the access-token exchange hangs (after the PIN).
. "$(dirname "$0")/lib.sh"
command -v socat >/dev/null || { echo "SKIP: no socat"; exit 77; }
start_session
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost -keyout "$WORK/key.pem" -out "$WORK/cert.pem" >/dev/null 2>&1 ||
  fail "no certificate"
# The service: a request token when asked (unless told to hang), and for
# everything else a status line and then nothing.
cat >"$WORK/answer.sh" <<'SH'
#!/bin/bash
read -r line
while read -r h; do [ "$h" = $'\r' ] || [ -z "$h" ] && break; done
if [ -e "$WORK/request-token-answers" ] && [[ $line == GET\ /oauth/request_token* ]]; then
  body='oauth_token=reqTOKEN&oauth_token_secret=reqSECRET&oauth_callback_confirmed=true'
  printf 'HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' ${#body} "$body"
  exit 0
fi
printf 'HTTP/1.1 200 OK\r\n'
sleep 120
SH
chmod +x "$WORK/answer.sh"
export WORK
socat -d -d OPENSSL-LISTEN:0,bind=127.0.0.1,reuseaddr,fork,cert="$WORK/cert.pem",key="$WORK/key.pem",verify=0 \
  EXEC:"$WORK/answer.sh" 2>"$WORK/socat.log" &
PIDS+=($!)
wait_until 200 grep -q "listening on" "$WORK/socat.log" || fail "socat did not listen"
port=$(sed -n 's/.*listening on .*:\([0-9]*\)$/\1/p' "$WORK/socat.log" | head -n1)
[ -n "$port" ] || fail "no port in $(cat "$WORK/socat.log")"
cat >"$WORK/deployment.ini" <<INI
[deployment]
consumer_key=qmBlockConsumerKey0001
consumer_secret=qmBlockConsumerSecret00000000000000000042
stream_host=localhost:$port
api_host=localhost:$port
web_host=localhost:$port
ca_file=$WORK/cert.pem
INI
# The browser: nothing opens.
mkdir -p "$WORK/bin"
printf '#!/bin/sh\nexit 0\n' >"$WORK/bin/xdg-open"
chmod +x "$WORK/bin/xdg-open"
export PATH="$WORK/bin:$PATH"

progress_id() { xdotool search --onlyvisible --name '^認証$' 2>/dev/null | head -n1; }
progress_open() { [ -n "$(progress_id)" ]; }
progress_closed() { [ -z "$(progress_id)" ]; }
press_authorise() {
  local dx dy
  read -r dx dy _ _ < <(window_geometry "$(dialog_id)")
  xdotool mousemove $((dx + 2 + (166 + 12) * 2)) $((dy + 2 + (28 + 6) * 2)) click 1
}
# SIGTERM, then the time until the program has ended (at most 3000 ms) in
# MS.
timed_term() {
  local start end
  start=$(date +%s%N)
  kill -TERM "$APP_PID"
  wait_app_exit 60
  end=$(date +%s%N)
  MS=$(((end - start) / 1000000))
}

write_config window_x=100 window_y=50 window_w=600 window_h=300
start_app
wait_until 200 dialog_open || fail "no connect dialog"
press_authorise
wait_until 200 progress_open || fail "no progress window while the request token is fetched"
# The UI goes on: the window stays up (it would not be drawn at all with
# the UI thread held in the exchange), and Escape reaches it.
sleep 0.5
progress_open || fail "the progress window went away by itself"
xdotool key Escape  # the progress window has the focus: Cancel
wait_until 100 progress_closed || fail "Escape did not cancel the wait"
dialog_open || fail "the connect dialog went away with the cancelled wait"
press_authorise
wait_until 200 progress_open || fail "no progress window the second time"
sleep 0.3
timed_term
[ "$APP_STATUS" = 0 ] || fail "exit status $APP_STATUS after SIGTERM during the request token"
echo "SIGTERM during the request-token exchange: ended after $MS ms"

# Again, the request token answered, the PIN typed, the access token hanging.
touch "$WORK/request-token-answers"
start_app
wait_until 200 dialog_open || fail "no connect dialog (second run)"
press_authorise
auth_open() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Quillmere$' 2>/dev/null); do
    xwininfo -id "$id" | grep -q 'Depth: 32' || return 0
  done
  return 1
}
wait_until 200 auth_open || fail "no AUTH dialog"
sleep 0.3
xdotool type "1234"
xdotool key Return
wait_until 200 progress_open || fail "no progress window while the access token is fetched"
sleep 0.3
timed_term
[ "$APP_STATUS" = 0 ] || fail "exit status $APP_STATUS after SIGTERM during the access token"
echo "SIGTERM during the access-token exchange: ended after $MS ms"
echo "PASS"
