#!/usr/bin/env bash
# 認証 for Misskey against the local Misskey double (tests/ws-double): the
# browser is given the MiAuth page
# (/miauth/SESSION?name=Quillmere&permission=write:notes), which allows the
# session, and the MIAUTH dialog says so, with the page's address selected
# (Ctrl+C copies it) and コピー; nothing is checked before OK. OK sends the
# session's check (the double issues the token) and the token is kept for
# the server.
. "$(dirname "$0")/lib.sh"
if [ -z "${QUILLMERE_WS_DOUBLE:-}" ]; then echo "SKIP: no WebSocket double"; exit 77; fi
for tool in xclip curl; do command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }; done
start_session
unset DBUS_SESSION_BUS_ADDRESS  # no credential store: the token stays in the file
"$QUILLMERE_WS_DOUBLE" "$WORK/ready" "$WORK/double.log" >"$WORK/double.out" 2>&1 &
PIDS+=($!)
wait_until 200 test -s "$WORK/ready" || fail "the double did not start"
read -r HOST CA <"$WORK/ready"
printf '[deployment]\nca_file=%s\n' "$CA" >"$WORK/deployment.ini"
# The browser: opens the page (which allows the session) and keeps its
# address.
mkdir -p "$WORK/bin"
cat >"$WORK/bin/xdg-open" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >'$WORK/opened'
curl -s --cacert '$CA' "\$1" >'$WORK/page.html'
SCRIPT
chmod +x "$WORK/bin/xdg-open"
export PATH="$WORK/bin:$PATH"
write_config window_x=0 window_y=0 window_w=800 window_h=300 source=misskey "instance=$HOST"
start_app
wait_until 200 dialog_open || fail "no connect dialog"
sleep 0.3
press_authorise
wait_until 200 auth_open || fail "no MIAUTH dialog"
wait_until 200 test -s "$WORK/page.html" || fail "the browser was not given the page"
URL=$(cat "$WORK/opened")
[[ "$URL" =~ ^https://$HOST/miauth/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\?name=Quillmere\&permission=write:notes$ ]] ||
  fail "the page opened is $URL"
sleep 0.5
grep -q "token issued" "$WORK/double.log" && fail "checked before OK"
# The address is selected: Ctrl+C copies it.
printf 'other' | xclip -selection clipboard
xdotool key ctrl+c
wait_until 100 sh -c "[ \"\$(xclip -o -selection clipboard 2>/dev/null)\" = '$URL' ]" ||
  fail "Ctrl+C in the dialog copied '$(xclip -o -selection clipboard 2>/dev/null)', not $URL"
# コピー (Tab from the address) copies it too, and leaves the dialog open.
printf 'other' | xclip -selection clipboard
xdotool key Tab space
wait_until 100 sh -c "[ \"\$(xclip -o -selection clipboard 2>/dev/null)\" = '$URL' ]" ||
  fail "コピー copied '$(xclip -o -selection clipboard 2>/dev/null)', not $URL"
sleep 0.3
auth_open || fail "コピー closed the dialog"
grep -q "token issued" "$WORK/double.log" && fail "checked before OK"
# OK (Tab from コピー).
xdotool key Tab space
wait_until 200 grep -qx "token issued" "$WORK/double.log" ||
  fail "no check of the session: $(cat "$WORK/double.log")"
wait_until 200 dialog_open || fail "the connect dialog did not come back"
sleep 0.3
xdotool key Escape
wait_until 100 dialog_closed || fail "Escape did not close the connect dialog"
kill -TERM "$APP_PID"
wait_app_exit
[ "$APP_STATUS" = 0 ] || fail "exit status $APP_STATUS"
awk -v s="[misskey:$HOST]" '$0==s{f=1;next} /^\[/{f=0} f&&/^auth=./{ok=1} END{exit ok?0:1}' "$CONFIG" ||
  fail "no token kept: $(cat "$CONFIG")"
echo "PASS"
