#!/usr/bin/env bash
# 認証 for Bluesky against the local account double: one LOGIN dialog asks
# for the handle and the app password. The password field shows what is
# typed masked: "iiiiiiii" and "WWWWWWWW" look the same there (and 16
# characters unlike 8), while the handle field shows its text. OK sends
# createSession with exactly the handle and the password; the session is
# kept, the password is in no file of the program's and not on its output.
. "$(dirname "$0")/lib.sh"
if [ -z "${QUILLMERE_ACCOUNT_DOUBLE:-}" ]; then echo "SKIP: no account double"; exit 77; fi
start_session
"$QUILLMERE_ACCOUNT_DOUBLE" "$WORK/ready" "$WORK/double.log" >"$WORK/double.out" 2>&1 &
PIDS+=($!)
wait_until 200 test -s "$WORK/ready" || fail "the double did not start"
read -r HOST CA <"$WORK/ready"
printf '[deployment]\nca_file=%s\n' "$CA" >"$WORK/deployment.ini"
write_config window_x=0 window_y=0 window_w=800 window_h=300 source=bluesky
start_app
wait_until 200 dialog_open || fail "no connect dialog"
sleep 0.3
press_authorise
wait_until 200 auth_open || fail "no LOGIN dialog"
login_id() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Quillmere$' 2>/dev/null); do
    xwininfo -id "$id" | grep -q 'Depth: 32' || { echo "$id"; return 0; }
  done
  return 1
}
LOGIN=$(login_id)
sleep 0.3
read -r lx ly _ _ < <(window_geometry "$LOGIN")
# A place of the template, in dialog units, on the screen.
at() { echo $((lx + 2 + $1 * 2)) $((ly + 2 + $2 * 2)); }
# The fields: the handle at 66,31 and the password at 66,48, 87 x 12 each.
click_handle() { xdotool mousemove $(at 100 37) click 1; sleep 0.3; }
click_password() { xdotool mousemove $(at 100 54) click 1; sleep 0.3; }
# field_shot X Y NAME: the inside of the field at template place X,Y, with
# the focus in the other field (no caret in it).
field_shot() {
  local x y
  read -r x y < <(at "$1" "$2")
  import -window root "$WORK/screen.png"
  convert "$WORK/screen.png" -crop "$((87 * 2 - 8))x$((12 * 2 - 8))+$((x + 4))+$((y + 4))" +repage "$WORK/$3.png"
}
same_image() { [ "$(compare -metric AE "$WORK/$1.png" "$WORK/$2.png" null: 2>&1)" = 0 ]; }
# The focus starts in the handle field.
xdotool type "alice.test@$HOST"
xdotool key Tab
xdotool type "iiiiiiii"
click_handle
field_shot 66 48 narrow
click_password
xdotool key ctrl+a
xdotool type "WWWWWWWW"
click_handle
field_shot 66 48 wide
click_password
xdotool key ctrl+a
xdotool type "WWWWWWWWWWWWWWWW"
click_handle
field_shot 66 48 longer
same_image narrow wide || fail "the password field shows what is typed (8 i and 8 W differ)"
same_image narrow longer && fail "the password field shows nothing of what is typed"
# The handle field, for comparison, shows its text.
click_password
field_shot 66 31 handle
xdotool key ctrl+a BackSpace
click_handle
xdotool key ctrl+a
xdotool type "iiiiiiii@$HOST"
click_password
field_shot 66 31 handle_narrow
same_image handle handle_narrow && fail "the handle field shows no text"
# The real ones, then OK.
click_handle
xdotool key ctrl+a
xdotool type "alice.test@$HOST"
click_password
xdotool key ctrl+a
xdotool type "abcd-efgh-ijkl-mnop"
xdotool key Return
expected="POST /xrpc/com.atproto.server.createSession {\"identifier\":\"alice.test\",\"password\":\"abcd-efgh-ijkl-mnop\"}"
wait_until 200 grep -qxF "$expected" "$WORK/double.log" ||
  fail "no createSession with the handle and password: $(cat "$WORK/double.log")"
[ "$(grep -c createSession "$WORK/double.log")" = 1 ] || fail "more than one login: $(cat "$WORK/double.log")"
wait_until 200 dialog_open || fail "the connect dialog did not come back"
wait_until 100 sh -c '! xdotool search --onlyvisible --name "^Quillmere\$" 2>/dev/null | while read -r id; do xwininfo -id "$id" | grep -q "Depth: 32" || echo d; done | grep -q d' ||
  fail "the LOGIN dialog stayed"
sleep 0.3
xdotool key Escape
wait_until 100 dialog_closed || fail "Escape did not close the connect dialog"
kill -TERM "$APP_PID"
wait_app_exit
[ "$APP_STATUS" = 0 ] || fail "exit status $APP_STATUS"
awk '$0=="[bluesky]"{f=1;next} /^\[/{f=0} f&&$0=="handle=alice.test"{ok=1} END{exit ok?0:1}' "$CONFIG" ||
  fail "no session kept: $(cat "$CONFIG")"
grep -q "^did=did:plc:alice" "$CONFIG" || fail "no DID kept"
if grep -rlF "abcd-efgh-ijkl-mnop" "$WORK" --exclude=double.log >"$WORK/leaks"; then
  fail "the password is in $(cat "$WORK/leaks")"
fi
echo "PASS"
